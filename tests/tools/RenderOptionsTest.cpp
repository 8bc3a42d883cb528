/*
 * Checks the command-line parser ro_parse and the usage text ro_usage without starting the tool.
 * Tables pair argument lists with the options, or the exact message, that they must give; status 0
 * means accepted and 2 refused. Options may hold pointers into the argument strings, so tests that
 * read a path or a patch name build argv in their own scope, while the others go through parse(),
 * whose strings are gone when it returns.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/RenderOptions.h"

namespace {

// Takes the list by value because ro_parse wants writable char pointers and the program name has
// to be put in front. The insert comes before any pointer is taken: it moves the strings, and a
// short string keeps its characters inside the object, so earlier pointers would dangle.
int parse(std::vector<std::string> args, RenderOptions *options, std::string *error) {
  args.insert(args.begin(), "wex-render");
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  // argv ends with a null as it does for main. The count passed below is args.size(), which leaves
  // that null out.
  argv.push_back(nullptr);
  // The paths in *options point into `args`: callers of this helper look at
  // the result and the message only.
  return ro_parse(static_cast<int>(args.size()), argv.data(), options, error);
}

// One accepted command line and the options it must give. A length in seconds is expected as
// frames already: 2.5 s at 48000 Hz is 120000.
struct GoodCase {
  std::vector<std::string> args;
  double rate;  // Hz
  // 64 bits, as the raw case of 9000000000 frames does not fit in 32.
  int64_t frames;
  int block;
  std::string wav;  // "" for none
  std::string raw;  // "" for none
  bool pcm16;
};

TEST(RenderOptions, AcceptsValidCommandLines) {
  // The empty line fixes the defaults: 44100 Hz, 10 s (441000 frames), blocks of 16 and no path
  // set. The two 2.5 s cases differ in option order alone, so seconds can become frames only once
  // the rate is known. A repeated option takes its last value. The WAV limit is 2^32 bytes:
  // 536000000 float stereo frames x 8 = 4288000000, and 1073000000 16-bit frames x 4 = 4292000000,
  // both just below 4294967296.
  const GoodCase cases[] = {
      {{}, 44100, 441000, 16, "", "", false},
      {{"--rate", "48000", "--seconds", "2.5"}, 48000, 120000, 16, "", "", false},
      {{"--seconds", "2.5", "--rate", "48000"}, 48000, 120000, 16, "", "", false},
      {{"--frames", "7"}, 44100, 7, 16, "", "", false},
      {{"--frames", "0"}, 44100, 0, 16, "", "", false},
      {{"--seconds", "0"}, 44100, 0, 16, "", "", false},
      {{"--seconds", "1e-400"}, 44100, 0, 16, "", "", false},
      // 0.00005 s x 44100 Hz = 2.205 frames, truncated.
      {{"--seconds", "0.00005"}, 44100, 2, 16, "", "", false},
      {{"--rate=96000", "--block=64", "--frames=100"}, 96000, 100, 64, "", "", false},
      {{"--block", "4"}, 44100, 441000, 4, "", "", false},
      {{"--block", "65536"}, 44100, 441000, 65536, "", "", false},
      {{"--wav", "a.wav", "--pcm16", "--raw", "b.f32"}, 44100, 441000, 16, "a.wav", "b.f32", true},
      {{"--pcm16"}, 44100, 441000, 16, "", "", true},
      // Raw output needs no whole number of Hz.
      {{"--rate", "22050.5", "--raw", "r.f32", "--frames", "9"},
       22050.5,
       9,
       16,
       "",
       "r.f32",
       false},
      {{"--frames", "5", "--frames", "6"}, 44100, 6, 16, "", "", false},
      // The lowest rates the patch runs at; decimal forms of a length.
      {{"--rate", "81", "--frames", "3"}, 81, 3, 16, "", "", false},
      {{"--rate", "80.01", "--raw", "-", "--frames", "3"}, 80.01, 3, 16, "", "-", false},
      {{"--seconds", "+.5E1"}, 44100, 220500, 16, "", "", false},
      {{"--seconds", "2."}, 44100, 88200, 16, "", "", false},
      // Just below the WAV size limit, and far beyond it for raw output.
      {{"--frames", "536000000"}, 44100, 536000000, 16, "", "", false},
      {{"--frames", "1073000000", "--pcm16"}, 44100, 1073000000, 16, "", "", true},
      {{"--frames", "9000000000", "--raw", "r"}, 44100, 9000000000, 16, "", "r", false},
  };
  for (const GoodCase &c : cases) {
    std::vector<std::string> args = c.args;
    std::string joined;
    for (const std::string &a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    // argv is built here and not by parse(), since the path checks below read strings that live in
    // args.
    args.insert(args.begin(), "wex-render");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    RenderOptions o;
    std::string error;
    // argv.size() is the argument count here because no null was appended; with one, argc would be
    // one too high.
    ASSERT_EQ(ro_parse(static_cast<int>(argv.size()), argv.data(), &o, &error), 0) << error;
    // An exact comparison: 80.01 has no exact double, so the parser must round it to the same
    // double as the compiler does.
    EXPECT_EQ(o.sampleRate, c.rate);
    EXPECT_EQ(o.numFrames, c.frames);
    EXPECT_EQ(o.blockSize, c.block);
    // A null path becomes "" first, as building a std::string from a null pointer is undefined.
    EXPECT_EQ(o.wavPath ? std::string(o.wavPath) : std::string(), c.wav);
    EXPECT_EQ(o.rawPath ? std::string(o.rawPath) : std::string(), c.raw);
    EXPECT_EQ(o.pcm16, c.pcm16);
    EXPECT_FALSE(o.help);
  }
}

// What follows --help, --version or --list-patches would be refused by itself (an unknown option,
// a rate of 0), so status 0 shows that parsing ended there.
TEST(RenderOptions, HelpStopsParsingAndUsageNamesEveryOption) {
  RenderOptions o;
  std::string error;
  EXPECT_EQ(parse({"--rate", "48000", "--help", "--bogus"}, &o, &error), 0);
  EXPECT_TRUE(o.help);
  EXPECT_EQ(parse({"--version", "--rate", "0"}, &o, &error), 0);
  EXPECT_TRUE(o.version);
  // The same object still held help = true from the first call, so this needs ro_parse to reset
  // its options at the start.
  EXPECT_FALSE(o.help);
  EXPECT_EQ(parse({"--rate", "48000", "--list-patches", "--bogus"}, &o, &error), 0);
  EXPECT_TRUE(o.listPatches);
  const std::string usage = ro_usage("wex");
  for (const char *option :
       {"--patch NAME", "--list-patches", "--rate HZ", "--seconds S", "--frames N", "--block N",
        "--wav PATH", "--pcm16", "--raw PATH", "--help", "--version", "(wex unless --patch",
        "(default wex)", "writes NAME.wav"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  // The default patch's name is the one given, not a fixed one.
  const std::string tone = ro_usage("tone");
  // A second name shows that both places in the text follow the argument; a text with "wex"
  // written into it would pass the loop above.
  EXPECT_NE(tone.find("Renders a patch (tone unless --patch names another)"), std::string::npos)
      << tone;
  EXPECT_NE(tone.find("(default tone)"), std::string::npos) << tone;
}

// --patch takes the name given (whether the set holds it is the program's
// check, which knows the set); none leaves the default to the program.
TEST(RenderOptions, PatchTakesTheNameGiven) {
  // The last of several --patch options wins, and both the "--patch NAME" and "--patch=NAME" forms
  // are covered.
  const struct {
    std::vector<std::string> args;
    const char *patch;  // null: none chosen
  } cases[] = {
      {{}, nullptr},
      {{"--patch", "tone"}, "tone"},
      {{"--patch=echo", "--frames", "8"}, "echo"},
      {{"--patch", "tone", "--patch", "echo"}, "echo"},
  };
  for (const auto &k : cases) {
    std::vector<std::string> args = k.args;
    // The argument strings stay in this scope so that they are still alive when o.patchName is
    // read below.
    args.insert(args.begin(), "wex-render");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    RenderOptions o;
    std::string error;
    ASSERT_EQ(ro_parse(static_cast<int>(argv.size()), argv.data(), &o, &error), 0) << error;
    if (k.patch == nullptr) {
      EXPECT_EQ(o.patchName, nullptr);
    } else {
      ASSERT_NE(o.patchName, nullptr);
      EXPECT_STREQ(o.patchName, k.patch);
    }
  }
}

// One refused command line. The message is compared in full and carries no newline.
struct BadCase {
  std::vector<std::string> args;
  const char *message;  // the whole one-line message
};

TEST(RenderOptions, RefusesBadInputWithOneLineNamingTheProblem) {
  // Limits are tried from the refused side, with the other rules met: 65540 is a multiple of 4, so
  // the maximum alone refuses it. 80.000001 has --raw so that the whole-Hz rule for WAV files
  // stays out of the way; floats near 80 are about 0.0000076 apart, so it rounds to 80. 44100.5
  // has no --raw and meets that rule, as WAV is the default output. 536870912 frames x 8 bytes and
  // 1073741824 x 4 are both exactly 2^32.
  const BadCase cases[] = {
      {{"--bogus"}, "wex-render: unknown option '--bogus'"},
      {{"--patch"}, "wex-render: --patch needs a value"},
      {{"--patch", ""}, "wex-render: --patch needs a patch name"},
      {{"--patch="}, "wex-render: --patch needs a patch name"},
      {{"--list-patches=yes"}, "wex-render: --list-patches takes no value"},
      {{"-x"}, "wex-render: unknown option '-x'"},
      {{"out.wav"}, "wex-render: unexpected argument 'out.wav'"},
      {{"--rate"}, "wex-render: --rate needs a value"},
      {{"--rate", "abc"}, "wex-render: --rate: 'abc' is not a number"},
      {{"--rate", "44100Hz"}, "wex-render: --rate: '44100Hz' is not a number"},
      {{"--rate", ""}, "wex-render: --rate: '' is not a number"},
      {{"--rate", " 44100"}, "wex-render: --rate: ' 44100' is not a number"},
      {{"--rate", "nan"}, "wex-render: --rate: 'nan' is not a number"},
      {{"--rate", "inf"}, "wex-render: --rate: 'inf' is not a number"},
      {{"--rate", "1e999"}, "wex-render: --rate: '1e999' is not a number"},
      {{"--rate", "0"}, "wex-render: --rate: the patch runs at rates above 80 Hz, not 0"},
      {{"--rate", "-44100"}, "wex-render: --rate: the patch runs at rates above 80 Hz, not -44100"},
      {{"--rate", "80"}, "wex-render: --rate: the patch runs at rates above 80 Hz, not 80"},
      {{"--rate", "50"}, "wex-render: --rate: the patch runs at rates above 80 Hz, not 50"},
      // Above 80 as a double, but exactly 80 in the single precision of the patch.
      {{"--rate", "80.000001", "--raw", "r"},
       "wex-render: --rate: the patch runs at rates above 80 Hz, not 80.000001"},
      {{"--rate", "0x1p16"}, "wex-render: --rate: '0x1p16' is not a number"},
      {{"--seconds", "0x1"}, "wex-render: --seconds: '0x1' is not a number"},
      {{"--seconds", "1e"}, "wex-render: --seconds: '1e' is not a number"},
      {{"--seconds", "."}, "wex-render: --seconds: '.' is not a number"},
      {{"--seconds", "infinity"}, "wex-render: --seconds: 'infinity' is not a number"},
      {{"--rate", "2000000"},
       "wex-render: --rate: the rate must be at most 1000000 Hz, not 2000000"},
      {{"--rate", "44100.5"}, "wex-render: --rate: a WAV file needs a whole number of Hz"},
      {{"--seconds", "-1"}, "wex-render: --seconds: the length must not be negative, not -1"},
      {{"--seconds", "ten"}, "wex-render: --seconds: 'ten' is not a number"},
      {{"--seconds", "1e300"}, "wex-render: --seconds: the length is too long"},
      {{"--frames", "-1"}, "wex-render: --frames: the length must not be negative, not -1"},
      {{"--frames", "1.5"}, "wex-render: --frames: '1.5' is not a number"},
      {{"--frames", "99999999999999999999"},
       "wex-render: --frames: '99999999999999999999' is not a number"},
      {{"--seconds", "1", "--frames", "5"},
       "wex-render: give either --seconds or --frames, not both"},
      {{"--block", "6"},
       "wex-render: --block: the block size must be a positive multiple of 4, not 6"},
      {{"--block", "0"},
       "wex-render: --block: the block size must be a positive multiple of 4, not 0"},
      {{"--block", "-4"},
       "wex-render: --block: the block size must be a positive multiple of 4, not -4"},
      {{"--block", "65540"},
       "wex-render: --block: the block size must be at most 65536, not 65540"},
      {{"--block", "0x10"}, "wex-render: --block: '0x10' is not a number"},
      {{"--wav="}, "wex-render: --wav needs a file name"},
      {{"--pcm16=1"}, "wex-render: --pcm16 takes no value"},
      // 2^29 stereo float frames need 4 GiB of WAV data.
      {{"--frames", "536870912"},
       "wex-render: the render is too long for a WAV file (4 GiB); use --raw"},
      {{"--frames", "536870912", "--wav", "a.wav", "--raw", "a.f32"},
       "wex-render: the render is too long for a WAV file (4 GiB); use --raw"},
      {{"--frames", "1073741824", "--pcm16"},
       "wex-render: the render is too long for a WAV file (4 GiB); use --raw"},
      {{"--raw", "r.f32", "--pcm16"},
       "wex-render: --pcm16 applies to WAV output only (--raw is always float32)"},
  };
  for (const BadCase &c : cases) {
    std::string joined;
    // The brackets make an empty argument or a leading blank visible in a failure.
    for (const std::string &a : c.args) joined += "[" + a + "] ";
    SCOPED_TRACE(joined);
    RenderOptions o;
    // A new string for each case, so that a message left by the case before cannot satisfy the
    // comparison.
    std::string error;
    EXPECT_EQ(parse(c.args, &o, &error), 2);
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace

// wex-render end to end: exit statuses and messages, and files that hold
// exactly what the patch computes.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if TARN_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "core/Pcm16.h"
#include "source/dunlin/DnContext_wex.h"
#include "tests/tools/ToolRunner.h"

#ifndef TOOL_LAUNCHER
// No launcher: the tool is started directly. Otherwise the value is a list of words separated by
// '|', which stderrOfLongRender splits and puts before the tool's path.
#define TOOL_LAUNCHER ""
#endif

namespace {

// The patch's output computed in this process, in blocks of 16 frames.
void renderPatch(double rate, int64_t frames, std::vector<float> *left, std::vector<float> *right) {
  // A new context for each call, so that the patch starts from its initial state as it does in a
  // newly started tool.
  DnBase *context = dn_wex_new(rate);
  // Two channels of 16 samples one after the other, not interleaved: left in 0 to 15, right in 16
  // to 31.
  float buffer[32];
  left->clear();
  right->clear();
  for (int64_t done = 0; done < frames; done += 16) {
    dn_wex_process_inline(context, nullptr, buffer, 16);
    // The patch is run for whole blocks and the surplus is dropped. For 1001 frames the last block
    // starts at 992 and its first 9 samples are kept. With 0 frames no block runs and both vectors
    // stay empty.
    for (int i = 0; i < 16 && done + i < frames; ++i) {
      left->push_back(buffer[i]);
      right->push_back(buffer[16 + i]);
    }
  }
  dn_wex_free(context);
}

// Reads little-endian float32 whatever the byte order of the machine. One to three bytes left over
// at the end are ignored (10 bytes give 2 samples), so a test that cares about the exact length
// checks the byte count itself.
std::vector<float> decodeRaw(const std::string &bytes) {
  std::vector<float> samples(bytes.size() / 4);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Unsigned, because a plain char of 0x80 or more may be negative and would spread its sign
    // over the higher bytes when widened.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes.data()) + 4 * i;
    const uint32_t bits = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                          static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    std::memcpy(&samples[i], &bits, 4);
  }
  return samples;
}

// Index of the first sample whose bits differ, or -1 when both are equal.
int64_t firstDifference(const std::vector<float> &a, const std::vector<float> &b) {
  // With different lengths the result is the shorter length (3 for sizes 3 and 5), without looking
  // for an earlier difference.
  if (a.size() != b.size()) return static_cast<int64_t>(a.size() < b.size() ? a.size() : b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    // Compares bits, not values: 0.0f and -0.0f differ here, and two NaNs with the same bits are
    // equal.
    if (std::memcmp(&a[i], &b[i], 4) != 0) return static_cast<int64_t>(i);
  }
  return -1;
}

std::string joined(const std::vector<std::string> &args) {
  std::string s;
  for (const std::string &a : args) s += "[" + a + "] ";
  return s;
}

TEST(WexRender, BadInputExitsWith2AndWritesNothing) {
  // Most of these are refused by the parser. The names "nope" and "Wex" pass it, as it accepts any
  // name that is not empty, and are refused when the program looks them up; the second shows that
  // case matters.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},         {"--rate", "abc"},
      {"--rate", "0"},     {"--rate", "-1"},
      {"--block", "6"},    {"--block", "0"},
      {"--seconds", "-1"}, {"--frames", "-3"},
      {"--raw"},           {"extra"},
      {"--rate", "80"},    {"--seconds", "0x1"},
      {"--patch", "nope"}, {"--patch", "Wex", "--frames", "4"},
      {"--patch", ""},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(joined(args));
    const std::string dir = makeTempDir();
    ToolResult r = runTool(WEX_RENDER_PATH, args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // rfind from position 0 can match at the start alone, so this is a prefix test. It also covers
    // an empty message, for which both sides of the next comparison would be npos.
    EXPECT_EQ(r.err.rfind("wex-render: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    // Starts at the value that fails, so the check relies on readFile having set it.
    bool exists = true;
    readFile(dir + "/wex.wav", &exists);
    EXPECT_FALSE(exists);
  }
}

TEST(WexRender, UnwritableOutputExitsWith1WithTheSystemReason) {
  const std::string dir = makeTempDir();
  struct Case {
    std::vector<std::string> args;
    const char *reason;
  };
  // The paths depend on the temporary folder, so the table is built at run time. 64 frames are
  // just 256 bytes of raw output: a writer that buffers meets the full device only when it
  // flushes, and that error has to be reported too. In the last case the raw file can be opened
  // and the WAV cannot, which must still fail the whole run.
  std::vector<Case> cases = {
    {{"--frames", "64", "--raw", dir + "/missing/x.f32"}, "No such file or directory"},
    {{"--frames", "64", "--raw", dir}, "Is a directory"},
    // The write itself fails: a device that is always full.
    {{"--frames", "64", "--raw", "/dev/full"}, "No space left on device"},
#if TARN_HAVE_SNDFILE
    {{"--frames", "64", "--wav", dir + "/missing/x.wav"}, "No such file or directory"},
    {{"--frames", "64", "--wav", dir}, "Is a directory"},
    {{"--frames", "64", "--raw", dir + "/ok.f32", "--wav", dir + "/missing/x.wav"},
     "No such file or directory"},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(joined(c.args));
    ToolResult r = runTool(WEX_RENDER_PATH, c.args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("wex-render: cannot write '", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

// A write that fails part-way (here the file size limit) leaves no file that
// could pass for a complete render.
TEST(WexRender, WriteFailureRemovesTheIncompleteOutput) {
  const std::string dir = makeTempDir();
  // Sizes against the limit of 12000 bytes set below: 100000 frames are 400000 bytes as raw or
  // 16-bit stereo and 800000 as float stereo. 2000 frames are 8000 bytes raw, which fits, and
  // 16000 as a float WAV, which does not; the raw file must then go as well although it was
  // written in full.
  std::vector<std::vector<std::string>> cases = {
    {"--frames", "100000", "--raw", "out.f32"},
#if TARN_HAVE_SNDFILE
    {"--frames", "100000", "--wav", "out.wav"},
    {"--frames", "100000", "--pcm16", "--wav", "out.wav"},
    {"--frames", "2000", "--raw", "out.f32", "--wav", "out.wav"},  // only the WAV is too long
#endif
  };
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // An ignored signal stays ignored across exec, so the tool inherits this. With the default
  // action SIGXFSZ would kill it before it could report the error or remove its files.
  void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);  // writes then fail with EFBIG
  for (const auto &args : cases) {
    SCOPED_TRACE(joined(args));
    struct rlimit limit = saved;
    // Only the soft limit is lowered, so it can be raised again without privileges. The tool
    // inherits it as a child process.
    limit.rlim_cur = 12000;  // bytes per file
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    ToolResult r = runTool(WEX_RENDER_PATH, args, dir);
    // Put back before the checks, so that the test's own output is not cut by the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("wex-render: cannot write '"), std::string::npos) << r.err;
    // All the names are checked after each case, since the cases share one folder and a file left
    // by one would be found there.
    for (const char *name : {"out.f32", "out.wav", "wex.wav"}) {
      bool exists = true;
      readFile(dir + "/" + name, &exists);
      EXPECT_FALSE(exists) << name;
    }
  }
  signal(SIGXFSZ, savedHandler);
}

TEST(WexRender, RawDashWritesStandardOutput) {
  const std::string dir = makeTempDir();
  ToolResult r = runTool(WEX_RENDER_PATH, {"--frames", "5000", "--raw", "-"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  bool exists = true;
  // "-" must mean standard output and not a file of that name.
  readFile(dir + "/-", &exists);
  EXPECT_FALSE(exists);
  std::vector<float> left, right;
  renderPatch(44100, 5000, &left, &right);
  // Four bytes per frame, as raw output holds channel 0 alone.
  ASSERT_EQ(r.out.size(), 4u * 5000);
  EXPECT_EQ(firstDifference(decodeRaw(r.out), left), -1);
}

// The lowest whole rate accepted renders to the end (a long render, as the
// rates just below it fail part-way through).
TEST(WexRender, LowestAcceptedRateRendersToTheEnd) {
  const std::string dir = makeTempDir();
  ToolResult r =
      runTool(WEX_RENDER_PATH, {"--rate", "81", "--seconds", "2000", "--raw", "a.f32"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir + "/a.f32").size(), 4u * 81 * 2000);
}

TEST(WexRender, HelpAndVersionPrintOnStdoutAndRenderNothing) {
  const struct {
    const char *option;
    std::string out;  // what stdout starts with
    bool whole;       // stdout is exactly that
  } cases[] = {
      {"--help", "usage: wex-render [--patch NAME] [--rate HZ]", false},
      {"--version", "wex-render " TARN_PROJECT_VERSION "\n", true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.option);
    const std::string dir = makeTempDir();
    ToolResult r = runTool(WEX_RENDER_PATH, {k.option}, dir);
    EXPECT_EQ(r.status, 0);
    // The version line is fixed and compared whole; of the usage text only the beginning is, so
    // that its later lines can change.
    if (k.whole) {
      EXPECT_EQ(r.out, k.out);
    } else {
      EXPECT_EQ(r.out.rfind(k.out, 0), 0u) << r.out;
    }
    EXPECT_EQ(r.err, "");
    bool exists = true;
    readFile(dir + "/wex.wav", &exists);
    EXPECT_FALSE(exists);
  }
}

TEST(WexRender, RawHoldsExactlyChannelZeroOfThePatchWhateverTheBlockSize) {
  // renderPatch uses blocks of 16 whatever the tool is given, so equal samples also show that the
  // block size does not change the sound. In the last case the whole render is shorter than one
  // block.
  const struct {
    double rate;
    int64_t frames;
    int block;
  } cases[] = {
      {48000, 1001, 64},  // a short last block, not a multiple of 4
      {44100, 3, 16},     // less than one 4-frame step
      {44100, 0, 16},     // nothing at all
      {22050, 4413, 4},   // past a restart of the delay lines
      {96000, 9000, 65536},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.rate << " Hz, " << c.frames << " frames, block " << c.block);
    const std::string dir = makeTempDir();
    ToolResult r =
        runTool(WEX_RENDER_PATH,
                {"--rate", std::to_string(static_cast<int>(c.rate)), "--frames",
                 std::to_string(c.frames), "--block", std::to_string(c.block), "--raw", "out.f32"},
                dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    bool exists = false;
    const std::string bytes = readFile(dir + "/out.f32", &exists);
    // Asserted apart from the size, because the case of 0 frames must still leave a file, an empty
    // one.
    ASSERT_TRUE(exists);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(4 * c.frames));
    bool wavExists = true;
    readFile(dir + "/wex.wav", &wavExists);
    EXPECT_FALSE(wavExists) << "--raw alone must not write wex.wav";
    std::vector<float> left, right;
    renderPatch(c.rate, c.frames, &left, &right);
    EXPECT_EQ(firstDifference(decodeRaw(bytes), left), -1);
  }
}

#if TARN_HAVE_SNDFILE

// Reads a whole WAV file; checks the layout every render shares.
bool readWav(const std::string &path, SF_INFO *info, std::vector<float> *floats,
             std::vector<short> *shorts) {
  // libsndfile wants the format field to be zero when it opens a file for reading, and fills in
  // the rest itself.
  std::memset(info, 0, sizeof *info);
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, info);
  if (f == nullptr) return false;
  const size_t n = static_cast<size_t>(info->frames) * info->channels;
  if (floats != nullptr) {
    floats->resize(n);
    // sf_readf_* functions count frames, not samples, hence info->frames here although the buffer
    // holds n values.
    sf_readf_float(f, floats->data(), info->frames);
  }
  // Ask for floats or for shorts, not both: the read position moves on with each read, and the
  // first one takes the whole file.
  if (shorts != nullptr) {
    shorts->resize(n);
    sf_readf_short(f, shorts->data(), info->frames);
  }
  sf_close(f);
  return true;
}

TEST(WexRender, DefaultsWriteTenSecondsOfStereoFloatToWexWav) {
  const std::string dir = makeTempDir();
  ToolResult r = runTool(WEX_RENDER_PATH, {}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readFile(dir + "/wex.wav").substr(0, 4), "RIFF");
  SF_INFO info;
  std::vector<float> interleaved;
  ASSERT_TRUE(readWav(dir + "/wex.wav", &info, &interleaved, nullptr));
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 44100);
  // Asserted, because the loop below indexes 2 x 441000 samples.
  ASSERT_EQ(info.frames, 441000);
  std::vector<float> left, right, wavLeft, wavRight;
  renderPatch(44100, 441000, &left, &right);
  for (size_t i = 0; i < 441000; ++i) {
    wavLeft.push_back(interleaved[2 * i]);
    wavRight.push_back(interleaved[2 * i + 1]);
  }
  EXPECT_EQ(firstDifference(wavLeft, left), -1);
  EXPECT_EQ(firstDifference(wavRight, right), -1);
}

// The raw file of the same run is the reference, so this tests the conversion to 16 bits and not
// the synthesis. Both WAV channels are compared with channel 0, which relies on the patch giving
// the same signal on both.
TEST(WexRender, Pcm16WavHoldsTheEngineConversionOfTheFloatSamples) {
  const std::string dir = makeTempDir();
  ToolResult r = runTool(
      WEX_RENDER_PATH,
      {"--rate", "48000", "--frames", "20000", "--pcm16", "--wav", "a.wav", "--raw", "a.f32"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  SF_INFO info;
  std::vector<short> interleaved;
  ASSERT_TRUE(readWav(dir + "/a.wav", &info, nullptr, &interleaved));
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 48000);
  ASSERT_EQ(info.frames, 20000);
  const std::vector<float> raw = decodeRaw(readFile(dir + "/a.f32"));
  ASSERT_EQ(raw.size(), 20000u);
  // Differences are counted and checked once, as a check per sample could print up to 40000
  // failures.
  int64_t mismatches = 0, nonZero = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    const int16_t expected = pcm16_fromFloat(raw[i]);
    mismatches += interleaved[2 * i] != expected;
    mismatches += interleaved[2 * i + 1] != expected;
    nonZero += expected != 0;
  }
  EXPECT_EQ(mismatches, 0);
  // Silence converted to silence would match as well, so at least 1001 of the 20000 samples must
  // not be zero.
  EXPECT_GT(nonZero, 1000) << "the render is nearly silent";
}

// A float WAV holds its format, a fact chunk and the data: nothing that
// depends on when it was written, so the same render gives the same bytes.
TEST(WexRender, FloatWavHoldsNoTimeStampedChunk) {
  const std::string dir = makeTempDir();
  ToolResult r = runTool(WEX_RENDER_PATH, {"--frames", "4000", "--wav", "a.wav"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string a = readFile(dir + "/a.wav");
  // The file must be longer than its 32000 bytes of samples (4000 frames x 2 channels x 4 bytes),
  // or the subtraction below would leave no header or wrap around.
  ASSERT_GT(a.size(), 4000u * 8);
  const std::string header = a.substr(0, a.size() - 4000 * 8);
  EXPECT_EQ(header.find("PEAK"), std::string::npos) << "a peak chunk carries the write time";
  sleep(1);  // the peak chunk's time stamp counts seconds
  r = runTool(WEX_RENDER_PATH, {"--frames", "4000", "--wav", "b.wav"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // A plain comparison in EXPECT_TRUE keeps the binary contents of both files out of the failure
  // message.
  EXPECT_TRUE(readFile(dir + "/b.wav") == a) << "two renders differ";
}

#else

TEST(WexRender, WavOutputIsRefusedInABuildWithoutWavSupport) {
  // The empty command line is refused too, since without --raw the output is a WAV file.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, std::vector<std::string>{"--wav", "x.wav"}}) {
    const std::string dir = makeTempDir();
    ToolResult r = runTool(WEX_RENDER_PATH, args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no WAV support"), std::string::npos) << r.err;
  }
}

#endif

// Runs a render of `renderSeconds` for at most `seconds` with standard error
// on a terminal or on a pipe, then stops it; returns what it printed on
// standard error. On a terminal it returns at the first progress line unless
// told to wait for the end.
std::string stderrOfLongRender(bool onTerminal, double seconds,
                               const std::string &renderSeconds = "100000",
                               bool waitForEnd = false) {
  std::vector<std::string> words;
  const std::string launcher = TOOL_LAUNCHER;
  // Splits at '|' and skips empty pieces: "emu|-L|/root" gives three words, and an empty launcher
  // none, which leaves the tool's path as argv[0].
  for (size_t s = 0; s < launcher.size();) {
    size_t e = launcher.find('|', s);
    if (e == std::string::npos) e = launcher.size();
    if (e > s) words.push_back(launcher.substr(s, e - s));
    s = e + 1;
  }
  // The samples go to /dev/null, so a render of any length fills no disk and leaves no file to
  // remove.
  for (const char *w :
       {WEX_RENDER_PATH, "--seconds", renderSeconds.c_str(), "--raw", "/dev/null"}) {
    words.push_back(w);
  }
  // The pointers are taken once words is complete, as a later push_back could move the strings.
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  int fd = -1;
  pid_t pid;
  if (onTerminal) {
    // The child gets the terminal as its standard input, output and error, so the text returned
    // can hold its standard output too. With the pipe below only standard error is caught.
    pid = forkpty(&fd, nullptr, nullptr, nullptr);
  } else {
    int p[2];
    if (pipe(p) != 0) return "pipe failed";
    pid = fork();
    if (pid == 0) {
      dup2(p[1], 2);
      close(p[0]);
    }
    // Both processes pass here. The child keeps its copy as descriptor 2; the parent must give up
    // the write end, or its read would never see the end of the pipe after the tool exits.
    close(p[1]);
    fd = p[0];
  }
  if (pid == 0) {
    execvp(argv[0], argv.data());
    // _exit and not exit, so that the child does not run the test program's exit handlers or flush
    // its copied output buffers.
    _exit(127);
  }
  std::string text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 100 ms at a time, so that the deadline is looked at again while the tool
    // prints nothing.
    if (poll(&p, 1, 100) > 0) {
      char buf[256];
      const ssize_t n = read(fd, buf, sizeof buf);
      // The tool has ended: a pipe then reads 0, and a Linux terminal gives an error (EIO).
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      // Searches all the text so far, as the marker can be split between two reads.
      if (onTerminal && !waitForEnd && text.find("%)") != std::string::npos) break;
    }
  }
  // Also right when the tool has already ended: until waitpid collects it, its process number
  // cannot be given to another process.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(fd);
  return text;
}

TEST(WexRender, ShowsProgressOnATerminalOnly) {
  // 30 s is an upper bound, as the call returns at the first percentage. The pipe run below is
  // watched for its full 2.5 s, during which nothing may appear.
  const std::string terminal = stderrOfLongRender(true, 30.0);
  EXPECT_NE(terminal.find("wex-render: "), std::string::npos) << terminal;
  EXPECT_NE(terminal.find(" s rendered ("), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("%)"), std::string::npos) << terminal;
  EXPECT_EQ(stderrOfLongRender(false, 2.5), "");
}

}  // namespace

namespace {

// A render long enough to show progress ends with a line at 100 %.
TEST(WexRender, ProgressEndsWithTheWholeRender) {
  // Longer and longer renders until one takes long enough to show progress.
  long seconds = 300;
  std::string text;
  for (int attempt = 0; attempt < 6 && text.find("%)") == std::string::npos; ++attempt) {
    // Lengths go 300, 900, 2700 and so on up to 72900 s. Each run is waited for to its end, for at
    // most 300 s of real time.
    if (attempt > 0) seconds *= 3;
    text = stderrOfLongRender(true, 300.0, std::to_string(seconds), true);
  }
  ASSERT_NE(text.find("%)"), std::string::npos) << "no progress shown: " << text;
  // For the first length this is "300.0 of 300.0 s rendered (100%)".
  const std::string whole =
      std::to_string(seconds) + ".0 of " + std::to_string(seconds) + ".0 s rendered (100%)";
  const size_t last = text.rfind("wex-render: ");
  ASSERT_NE(last, std::string::npos);
  // 12 is the length of "wex-render: ", so exactly the prefix and the expected text are cut out,
  // starting at the last progress message.
  EXPECT_EQ(text.substr(last, whole.size() + 12), "wex-render: " + whole) << text;
  EXPECT_NE(text.find('\n', last), std::string::npos) << "the last line is not ended";
}

}  // namespace

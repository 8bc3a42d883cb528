// Settings defaults, the merged option tables and the engine's value rules.
#include <getopt.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/RTAudioCommandLine.h"
#include "core/Utilities.h"
#include "tests/engine/EngineHelpText.h"

namespace {

// The application tables every in-process test uses, so that whichever test
// merges first builds the same tables.
const char kAppShort[] = "hf:";
// The all-null last entry ends the table, as getopt_long requires. With the short string above, -h
// stands alone and -f takes a value, so the tests have one application option of each kind.
const struct option kAppLong[] = {
    {"help", no_argument, nullptr, 'h'},
    {"frequency", required_argument, nullptr, 'f'},
    {nullptr, 0, nullptr, 0},
};

// Holds a mutable argv, as getopt permutes it.
struct Args {
  // The pointers in argv are taken only after "tarn" is inserted, because the insertion can move
  // the strings. storage must not change afterwards. Pass an Args by reference, since a copy's
  // argv would still point into the original's strings.
  explicit Args(std::vector<std::string> words) : storage(std::move(words)) {
    storage.insert(storage.begin(), "tarn");
    for (auto &s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  // Leaves out the closing null pointer, as main's argc does; Args({}) therefore gives 1, the
  // program name alone.
  int argc() const { return static_cast<int>(argv.size()) - 1; }
  std::vector<std::string> storage;
  std::vector<char *> argv;
};

// A copy of one result, needed because optarg is a global that the parser sets anew as it goes on.
struct Returned {
  int value;        // option value handed back to the caller
  std::string arg;  // its argument, empty when none
};

// Runs the parser the way main does, collecting what it hands back.
bool gParsedInThisProcess = false;  // the parser has merged its tables here

// Collects results until the parser returns a negative value. A refusal is '?', which is positive,
// so the loop goes on after it; callers that expect a refusal look at the first element. Engine
// options never show up here, only in *s. An option without an argument leaves optarg null, which
// becomes an empty string.
std::vector<Returned> parse(Args &args, RTAudioSettings *s, const char *shortOpts = kAppShort,
                            const struct option *longOpts = kAppLong) {
  // Set before the first parser call, so that MergeTest::SetUp can tell that the once-only merge
  // may already have happened in this process.
  gParsedInThisProcess = true;
  optind = 0;  // full re-initialisation of the option parser
  std::vector<Returned> out;
  for (;;) {
    int c = Tarn_getopt_long(args.argc(), args.argv.data(), shortOpts, longOpts, s);
    if (c < 0) break;
    out.push_back({c, optarg != nullptr ? optarg : ""});
  }
  return out;
}

// The 0x5a fill makes a field that Tarn_defaultSettings forgets stand out: a skipped int would
// read 1515870810 rather than a plausible 0. It also gives the memcmp checks below a fixed
// starting pattern instead of stack garbage.
RTAudioSettings defaults() {
  RTAudioSettings s;
  std::memset(&s, 0x5a, sizeof s);
  Tarn_defaultSettings(&s);
  return s;
}

// The merge happens once per process, so each table-building case runs in a
// forked child of a process that has not parsed yet: these tests come first.
// The child reports every mismatch on stderr and exits with their number.
// (Forked, not re-executed, so that they also run where the test binary
// cannot start itself, as under an emulator.)
class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion in SetUp keeps the test body from running. The flag stays false from one
    // MergeTest to the next because parse sets it only in the forked child's copy of memory, and
    // the merged tables are confined to the child in the same way.
    ASSERT_FALSE(gParsedInThisProcess) << "must run before any test that parses in this process";
  }
};

int gMismatches = 0;
// Used in the child instead of the EXPECT macros, since the parent judges the child by its exit
// status alone. The count becomes that status, so it has to stay below 256; the longest child
// makes six checks.
void expectInChild(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    gMismatches++;
  }
}

// Returns -1 when the parser handed nothing back, which is also the outcome when only engine
// options were given and applied to *s. Just the first result counts, so whatever follows a '?' is
// ignored.
int firstReturned(std::vector<std::string> words, const char *shortOpts,
                  const struct option *longOpts, RTAudioSettings *s) {
  Args args(std::move(words));
  std::vector<Returned> got = parse(args, s, shortOpts, longOpts);
  return got.empty() ? -1 : got[0].value;
}

// The first call fixes the merged tables for the rest of this child, so every call passes the same
// string. Each boundary letter occurs once in it: 'b' and 'c' come back as themselves when kept,
// while a dropped letter is unknown and gives '?'.
[[noreturn]] void cutShortString() {
  // 238 fillers, then 'b' (239th), 'c' (240th, kept), 'd' (241st, dropped).
  std::string app(238, 'a');
  app += "bcd";
  // 238 fillers and "bcd" make 241 characters, so 59 times 'e' brings the string to 300, well past
  // the cut.
  app.append(300 - app.size(), 'e');
  RTAudioSettings s = defaults();
  // Silences getopt's own messages, leaving stderr to the mismatch lines.
  opterr = 0;
  expectInChild(firstReturned({"-c"}, app.c_str(), nullptr, &s) == 'c', "240th kept");
  expectInChild(firstReturned({"-b"}, app.c_str(), nullptr, &s) == 'b', "239th kept");
  expectInChild(firstReturned({"-d"}, app.c_str(), nullptr, &s) == '?', "241st dropped");
  expectInChild(firstReturned({"-e"}, app.c_str(), nullptr, &s) == '?', "tail dropped");
  // -1 together with the stored period shows that the engine consumed -p itself; the over-long
  // application string must not push the engine's letters out.
  expectInChild(firstReturned({"-p", "3"}, app.c_str(), nullptr, &s) == -1 && s.periodSize == 3,
                "engine options still parsed");
  std::exit(gMismatches);
}

// Entry i is named "opt<i>" and returns 1000 + i, a value that cannot be confused with an option
// letter or with '?' (63). The last entry kept is the 247th, opt246, which returns 1246.
[[noreturn]] void keepLongEntries() {
  std::vector<std::string> names;
  // All names are built before the table takes their c_str() pointers; growing the vector
  // afterwards could move the strings and leave the table with dangling names.
  for (int i = 0; i < 300; i++) names.push_back("opt" + std::to_string(i));
  std::vector<struct option> table;
  for (int i = 0; i < 300; i++) table.push_back({names[i].c_str(), no_argument, nullptr, 1000 + i});
  table.push_back({nullptr, 0, nullptr, 0});
  RTAudioSettings s = defaults();
  opterr = 0;
  expectInChild(firstReturned({"--opt0"}, "", table.data(), &s) == 1000, "first kept");
  expectInChild(firstReturned({"--opt246"}, "", table.data(), &s) == 1246, "247th kept");
  expectInChild(firstReturned({"--opt247"}, "", table.data(), &s) == '?', "248th dropped");
  expectInChild(firstReturned({"--opt299"}, "", table.data(), &s) == '?', "last dropped");
  expectInChild(
      firstReturned({"--hp-level", "-9"}, "", table.data(), &s) == -1 && s.headphoneLevel == -9.0f,
      "engine entries first");
  std::exit(gMismatches);
}

// Both clashes are built so that the winner shows. The application's p takes no value and its
// "period" returns 'z', so a stored period with nothing returned can only come from the engine's
// entries. Later calls then pass a second pair of tables, which must have no effect.
[[noreturn]] void reuseFirstTables() {
  // The application reuses the engine's letter p and long name "period".
  const struct option first[] = {{"period", no_argument, nullptr, 'z'},
                                 {"alpha", required_argument, nullptr, 'a'},
                                 {nullptr, 0, nullptr, 0}};
  const struct option second[] = {{"beta", no_argument, nullptr, 'b'}, {nullptr, 0, nullptr, 0}};
  RTAudioSettings s = defaults();
  opterr = 0;
  expectInChild(firstReturned({"-p", "12"}, "pa:", first, &s) == -1 && s.periodSize == 12,
                "engine letter wins");
  expectInChild(firstReturned({"--period", "24"}, "pa:", first, &s) == -1 && s.periodSize == 24,
                "engine long name wins");
  // The call offers only "b" and "beta", yet --alpha is still recognised, because the merged
  // tables date from the first call.
  expectInChild(firstReturned({"--alpha", "1"}, "b", second, &s) == 'a',
                "first long table still used");
  expectInChild(firstReturned({"-a", "1"}, "b", second, &s) == 'a',
                "first short string still used");
  expectInChild(firstReturned({"--beta"}, "b", second, &s) == '?', "second table ignored");
  expectInChild(firstReturned({"-b"}, "b", second, &s) == '?', "second string ignored");
  std::exit(gMismatches);
}

TEST_F(MergeTest, ApplicationShortStringIsCutTo240Characters) {
  // Exit code 0 means that no check in the child failed; any other code is the number of
  // mismatches.
  EXPECT_EXIT(cutShortString(), ::testing::ExitedWithCode(0), "");
}

TEST_F(MergeTest, ApplicationLongTableKeepsFirst247Entries) {
  EXPECT_EXIT(keepLongEntries(), ::testing::ExitedWithCode(0), "");
}

TEST_F(MergeTest, LaterCallsReuseTheFirstTablesAndEngineNamesWin) {
  EXPECT_EXIT(reuseFirstTables(), ::testing::ExitedWithCode(0), "");
}

TEST(Settings, DefaultsFillEveryField) {
  RTAudioSettings s = defaults();
  EXPECT_EQ(s.periodSize, 8);
  EXPECT_EQ(s.beginMuted, 0);
  EXPECT_EQ(s.dacLevel, 0.0f);
  EXPECT_EQ(s.adcLevel, -6.0f);
  EXPECT_EQ(s.headphoneLevel, -6.0f);
  EXPECT_EQ(s.useMatrix, 1);
  EXPECT_EQ(s.numMatrixChannels, 8);
  EXPECT_EQ(s.verbose, 0);
  EXPECT_EQ(s.codecI2CAddress, 0x18);
  EXPECT_EQ(s.ampMutePin, 61);
}

// Order matters here as well as content, since the rows are compared by index.
TEST(Settings, EngineTablesAreAsDocumented) {
  EXPECT_STREQ(gDefaultShortOptions, "p:vm:M:C:D:A:H:");
  // 15 characters and the terminating null. EXPECT_STREQ stops at the first null, so the size
  // check is what excludes anything stored after it.
  EXPECT_EQ(sizeof(gDefaultShortOptions), 16u);
  struct Row {
    const char *name;
    int hasArg;
    int val;
  };
  const Row rows[] = {
      {"period", required_argument, 'p'},       {"verbose", no_argument, 'v'},
      {"use-matrix", required_argument, 'm'},   {"matrix-channels", required_argument, 'C'},
      {"mute-speaker", required_argument, 'M'}, {"dac-level", required_argument, 'D'},
      {"adc-level", required_argument, 'A'},    {"hp-level", required_argument, 'H'}};
  int i = 0;
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(gDefaultLongOptions[i].name, r.name);
    EXPECT_EQ(gDefaultLongOptions[i].has_arg, r.hasArg);
    // A null flag makes getopt_long return val instead of storing it through a pointer. As val is
    // the short letter, -p and --period reach the caller as the same value.
    EXPECT_EQ(gDefaultLongOptions[i].flag, nullptr);
    EXPECT_EQ(gDefaultLongOptions[i].val, r.val);
    i++;
  }
  // i is now 8, so the terminator must come directly after the eight rows.
  EXPECT_EQ(gDefaultLongOptions[i].name, nullptr);
  EXPECT_EQ(gDefaultLongOptions[i].val, 0);
}

// One engine option and the field it must leave behind.
struct ValueCase {
  // Each row sets exactly one of the two member pointers. expected is a double because it holds
  // both kinds without loss, including 2147483647, which a float would round.
  std::vector<std::string> args;
  int RTAudioSettings::*intField;      // checked when not null
  float RTAudioSettings::*floatField;  // checked otherwise
  double expected;
};

TEST(CommandLine, EngineValuesThatAreAccepted) {
  using S = RTAudioSettings;
  const ValueCase cases[] = {
      {{"-p", "16"}, &S::periodSize, nullptr, 16},
      {{"--period=+32"}, &S::periodSize, nullptr, 32},
      // The period's range depends on the channels: Tarn_checkOptions.
      {{"--period=2048"}, &S::periodSize, nullptr, 2048},
      {{"-p", "-5"}, &S::periodSize, nullptr, -5},
      {{"-p", "99999999999999"}, &S::periodSize, nullptr, 2147483647},  // held, not wrapped
      {{"-C", "2"}, &S::numMatrixChannels, nullptr, 2},
      {{"-C", "4"}, &S::numMatrixChannels, nullptr, 4},
      {{"--matrix-channels", "8"}, &S::numMatrixChannels, nullptr, 8},
      {{"-v"}, &S::verbose, nullptr, 1},
      {{"--verbose"}, &S::verbose, nullptr, 1},
      {{"-m", "0"}, &S::useMatrix, nullptr, 0},
      {{"--use-matrix", "1"}, &S::useMatrix, nullptr, 1},
      {{"-M", "1"}, &S::beginMuted, nullptr, 1},
      {{"--mute-speaker", "0"}, &S::beginMuted, nullptr, 0},
      {{"--dac-level", "-10.5"}, nullptr, &S::dacLevel, -10.5},
      {{"-D", "-63.5"}, nullptr, &S::dacLevel, -63.5},
      {{"-D", "-0"}, nullptr, &S::dacLevel, 0.0},
      {{"-A", "-12"}, nullptr, &S::adcLevel, -12.0},
      {{"--adc-level", "-1.5"}, nullptr, &S::adcLevel, -1.5},
      {{"-H", "-20.25"}, nullptr, &S::headphoneLevel, -20.25},
      {{"-H", "-2e1"}, nullptr, &S::headphoneLevel, -20.0},
      {{"--hp-level=0"}, nullptr, &S::headphoneLevel, 0.0},
  };
  for (const ValueCase &c : cases) {
    std::string label;
    for (const auto &w : c.args) label += w + " ";
    SCOPED_TRACE(label);
    RTAudioSettings s = defaults();
    if (c.intField == &S::beginMuted) s.beginMuted = 7;  // so that 0 is seen to be written
    // 7 dB lies above the 0 dB limit of all three levels, so even an accepted value equal to the
    // default, such as 0 for the DAC, is seen to be written.
    if (c.floatField != nullptr) s.*c.floatField = 7.0f;
    Args args(c.args);
    // Args takes its words by value, so the parser works on a copy and the row stays intact.
    EXPECT_TRUE(parse(args, &s).empty()) << "engine options are never returned";
    if (c.intField != nullptr) {
      EXPECT_EQ(s.*c.intField, static_cast<int>(c.expected));
    } else {
      EXPECT_EQ(s.*c.floatField, static_cast<float>(c.expected));
    }
  }
}

// A command line the parser refuses, and the one line that says why.
struct RefusedCase {
  std::vector<std::string> args;
  const char *message;
};

// Every refusal returns '?' at once with its message, and leaves the field
// of a refused value as it was.
TEST(CommandLine, RefusedValuesAndOptionsAreNamedInOneLine) {
  // Several rows sit next to an accepted form. A 14-digit period is held at the int maximum, but
  // the 20-digit one exceeds even a 64-bit integer and counts as no number. "--m" is ambiguous
  // because it begins both "mute-speaker" and "matrix-channels". A short option's message uses the
  // long name, so "-p" alone is reported as --period.
  const RefusedCase cases[] = {
      {{"-p", "abc"}, "--period: 'abc' is not a number"},
      {{"-p", ""}, "--period: '' is not a number"},
      {{"-p", "0x10"}, "--period: '0x10' is not a number"},
      {{"-p", "16 "}, "--period: '16 ' is not a number"},
      {{"-p", "1.5"}, "--period: '1.5' is not a number"},
      {{"-p", "99999999999999999999"}, "--period: '99999999999999999999' is not a number"},
      {{"-C", "3"}, "--matrix-channels: the channel count must be 2, 4 or 8, not 3"},
      {{"--matrix-channels=16"}, "--matrix-channels: the channel count must be 2, 4 or 8, not 16"},
      {{"-C", "four"}, "--matrix-channels: 'four' is not a number"},
      {{"-m", "2"}, "--use-matrix: the value must be 0 or 1, not 2"},
      {{"-M", "yes"}, "--mute-speaker: 'yes' is not a number"},
      {{"-M", "-1"}, "--mute-speaker: the value must be 0 or 1, not -1"},
      {{"-D", "foo"}, "--dac-level: 'foo' is not a number"},
      {{"-D", "0.5"}, "--dac-level: the level must be from -63.5 to 0 dB, not 0.5"},
      {{"--dac-level", "-64"}, "--dac-level: the level must be from -63.5 to 0 dB, not -64"},
      {{"-A", "-12.5"}, "--adc-level: the level must be from -12 to 0 dB, not -12.5"},
      {{"-A", "3"}, "--adc-level: the level must be from -12 to 0 dB, not 3"},
      {{"-H", "5"}, "--hp-level: the level must be from -63.5 to 0 dB, not 5"},
      {{"-H", "nan"}, "--hp-level: 'nan' is not a number"},
      {{"-H", "-inf"}, "--hp-level: '-inf' is not a number"},
      {{"-H", "-1e999"}, "--hp-level: '-1e999' is not a number"},
      {{"-x"}, "unknown option '-x'"},
      {{"-vx"}, "unknown option '-x'"},
      {{"-:"}, "unknown option '-:'"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=3"}, "unknown option '--bogus'"},
      {{"--m", "1"}, "option '--m' is ambiguous"},
      {{"-p"}, "--period needs a value"},
      {{"-v", "--dac-level"}, "--dac-level needs a value"},
      {{"-f"}, "--frequency needs a value"},
      {{"--verbose=1"}, "--verbose takes no value"},
      {{"--help=1"}, "--help takes no value"},
  };
  for (const RefusedCase &c : cases) {
    std::string label;
    for (const auto &w : c.args) label += w + " ";
    SCOPED_TRACE(label);
    RTAudioSettings s = defaults();
    const RTAudioSettings before = s;
    Args args(c.args);
    std::vector<Returned> got = parse(args, &s);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].value, '?');
    // parse has by now called the parser once more to reach -1, so the message must outlive that
    // last call.
    EXPECT_STREQ(Tarn_optionError(), c.message);
    // In these two rows -v comes before the refused option and has rightly set verbose, so the
    // settings do differ from the copy.
    if (c.args[0] != "-v" && c.args[0] != "-vx") {
      EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "a refused value is not stored";
    }
  }
}

// What the whole command line must still pass once every option is read:
// nothing left over, and a period the buffers hold with the channels chosen.
TEST(CommandLine, LeftOverArgumentsAndPeriodsOutsideTheBuffersAreRefused) {
  // With the matrix, period times channels stays between 8 and 1024: 1 to 128 for 8 channels, 2 to
  // 256 for 4, 4 to 512 for 2. Without it the range is 4 to 128 whatever -C says. The 14-digit row
  // expects the digits as typed, although the settings hold 2147483647.
  const RefusedCase cases[] = {
      {{}, ""},
      {{"-p", "1"}, ""},
      {{"-p", "128"}, ""},
      {{"-C", "4", "-p", "2"}, ""},
      {{"-p", "256", "-C", "4"}, ""},  // whatever the order
      {{"-C", "2", "-p", "4"}, ""},
      {{"-C", "2", "-p", "512"}, ""},
      {{"-m", "0", "-p", "128"}, ""},
      {{"-p", "129"}, "--period: the period must be from 1 to 128 with 8 matrix channels, not 129"},
      {{"-p", "4096"},
       "--period: the period must be from 1 to 128 with 8 matrix channels, not 4096"},
      {{"-p", "0"}, "--period: the period must be from 1 to 128 with 8 matrix channels, not 0"},
      {{"-p", "-5"}, "--period: the period must be from 1 to 128 with 8 matrix channels, not -5"},
      {{"-p", "99999999999999"},
       "--period: the period must be from 1 to 128 with 8 matrix channels, not 99999999999999"},
      {{"-C", "4", "-p", "1"},
       "--period: the period must be from 2 to 256 with 4 matrix channels, not 1"},
      {{"-C", "4", "-p", "257"},
       "--period: the period must be from 2 to 256 with 4 matrix channels, not 257"},
      {{"-C", "2", "-p", "3"},
       "--period: the period must be from 4 to 512 with 2 matrix channels, not 3"},
      {{"-C", "2", "-p", "513"},
       "--period: the period must be from 4 to 512 with 2 matrix channels, not 513"},
      {{"-C", "2"}, ""},  // the default period suits every channel count
      {{"-m", "0", "-C", "2", "-p", "512"},
       "--period: the period must be from 4 to 128 without the matrix, not 512"},
      {{"foo"}, "unexpected argument 'foo'"},
      {{"-p", "16", "foo", "bar"}, "unexpected argument 'foo'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--", "-v"}, "unexpected argument '-v'"},
  };
  for (const RefusedCase &c : cases) {
    std::string label;
    for (const auto &w : c.args) label += w + " ";
    SCOPED_TRACE(label);
    RTAudioSettings s = defaults();
    Args args(c.args);
    // Parsing must accept every row, even a period out of range, because a later -C can still
    // change the limits, as in "-p 256 -C 4".
    ASSERT_TRUE(parse(args, &s).empty());
    // Has to follow parse and use the same argv: getopt has moved the leftover words to the end
    // and left optind at the first of them.
    const int result = Tarn_checkOptions(args.argc(), args.argv.data(), &s);
    if (c.message[0] == '\0') {
      EXPECT_EQ(result, 0) << Tarn_optionError();
    } else {
      EXPECT_EQ(result, '?');
      EXPECT_STREQ(Tarn_optionError(), c.message);
    }
  }
}

// The checks the application's own options go through.
TEST(CommandLine, ApplicationValueChecks) {
  // These keep their values across the calls below, so that a refused call can be seen to leave
  // the last accepted value in place.
  long n = 0;
  double x = 0;
  const char *text = nullptr;
  EXPECT_TRUE(Tarn_optionInteger("--osc-port", "9000", 1, 65535, "port", "", &n));
  EXPECT_EQ(n, 9000);
  EXPECT_FALSE(Tarn_optionInteger("--osc-port", "0", 1, 65535, "port", "", &n));
  EXPECT_STREQ(Tarn_optionError(), "--osc-port: the port must be from 1 to 65535, not 0");
  EXPECT_FALSE(Tarn_optionInteger("--osc-port", "90a", 1, 65535, "port", "", &n));
  EXPECT_STREQ(Tarn_optionError(), "--osc-port: '90a' is not a number");
  EXPECT_EQ(n, 9000) << "a refused value is not stored";
  EXPECT_TRUE(Tarn_optionNumber("--frequency", "1e3", 0, 11025, "frequency", "Hz", &x));
  EXPECT_EQ(x, 1000.0);
  // The unit passed in appears after the range, "to 11025 Hz"; the port calls above pass none and
  // their message ends the range with the bare number.
  EXPECT_FALSE(Tarn_optionNumber("--frequency", "11025.5", 0, 11025, "frequency", "Hz", &x));
  EXPECT_STREQ(Tarn_optionError(),
               "--frequency: the frequency must be from 0 to 11025 Hz, not 11025.5");
  EXPECT_FALSE(Tarn_optionNumber("--frequency", "440hz", 0, 11025, "frequency", "Hz", &x));
  EXPECT_STREQ(Tarn_optionError(), "--frequency: '440hz' is not a number");
  EXPECT_TRUE(Tarn_optionText("--events-log", "a.log", "file name", &text));
  EXPECT_STREQ(text, "a.log");
  EXPECT_FALSE(Tarn_optionText("--events-log", "", "file name", &text));
  EXPECT_STREQ(Tarn_optionError(), "--events-log needs a file name");
}

// If -v took a value it would swallow "-p", and the period would stay at its default of 8 instead
// of becoming 4.
TEST(CommandLine, VerboseTakesNoArgument) {
  RTAudioSettings s = defaults();
  Args args({"-v", "-p", "4"});
  EXPECT_TRUE(parse(args, &s).empty());
  EXPECT_EQ(s.verbose, 1);
  EXPECT_EQ(s.periodSize, 4);
}

// Seven options go in and three come back: f with "2.5", f with "7" from the long form, and h. -C
// comes after the last returned option, so it is applied only because the caller keeps calling
// until -1.
TEST(CommandLine, ApplicationOptionsAreReturnedInOrderWithTheirArguments) {
  RTAudioSettings s = defaults();
  Args args({"-p", "32", "-f", "2.5", "--dac-level", "-3", "--frequency=7", "-h", "-C", "2"});
  std::vector<Returned> got = parse(args, &s);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].value, 'f');
  EXPECT_EQ(got[0].arg, "2.5");
  EXPECT_EQ(got[1].value, 'f');
  EXPECT_EQ(got[1].arg, "7");
  EXPECT_EQ(got[2].value, 'h');
  // Engine options on both sides of the returned ones were applied.
  EXPECT_EQ(s.periodSize, 32);
  EXPECT_EQ(s.dacLevel, -3.0f);
  EXPECT_EQ(s.numMatrixChannels, 2);
}

TEST(CommandLine, ExhaustedArgumentsReturnMinusOneAndLeaveDefaults) {
  RTAudioSettings s = defaults();
  Args args({});
  // This test calls the parser directly, so it must do what parse does first: raise the flag and
  // reset optind.
  gParsedInThisProcess = true;
  optind = 0;
  EXPECT_EQ(Tarn_getopt_long(args.argc(), args.argv.data(), kAppShort, kAppLong, &s), -1);
  RTAudioSettings d = defaults();
  EXPECT_EQ(std::memcmp(&s, &d, sizeof s), 0);
}

// The mute line gives the program's default, whichever it is.
TEST(Usage, PrintsTheEightEngineLinesWithTheProgramsMuteDefault) {
  RTAudioSettings s = defaults();
  ::testing::internal::CaptureStdout();
  Tarn_usage(stdout, &s);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), TARN_ENGINE_HELP_LINES("no"));
  // Only the mute default changes between the two calls, and so does the stream, which shows that
  // the text goes to the FILE passed in.
  s.beginMuted = 1;
  ::testing::internal::CaptureStderr();
  Tarn_usage(stderr, &s);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), TARN_ENGINE_HELP_LINES("yes"));
}

TEST(Utilities, MapAndConstrain) {
  EXPECT_EQ(map(5.0f, 0.0f, 10.0f, 0.0f, 1.0f), 0.5f);
  // Below the input range the line simply continues: -5 * 100 / 10 + 100 = 50.
  EXPECT_EQ(map(-5.0f, 0.0f, 10.0f, 100.0f, 200.0f), 50.0f);  // not clamped
  EXPECT_EQ(map(0.25f, 0.0f, 1.0f, 1.0f, -1.0f), 0.5f);       // reversed range
  // The comparison is exact, so the expected value is spelled out with the multiplication before
  // the division; another order could round differently in the last bit.
  EXPECT_EQ(map(0.1f, 0.0f, 0.3f, 0.0f, 3.0f), (0.1f - 0.0f) * 3.0f / 0.3f + 0.0f);
  EXPECT_EQ(constrain(-2.0f, -1.0f, 1.0f), -1.0f);
  EXPECT_EQ(constrain(2.0f, -1.0f, 1.0f), 1.0f);
  EXPECT_EQ(constrain(0.5f, -1.0f, 1.0f), 0.5f);
  EXPECT_EQ(constrain(1.0f, -1.0f, 1.0f), 1.0f);
}

}  // namespace

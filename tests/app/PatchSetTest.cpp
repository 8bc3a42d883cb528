// The patch set of tarn and wex-render: --list-patches names every
// description shipped in patches/ with its one-line description, --patch
// runs the patch named, whose output is then its known one (the golden
// hashes of its own tests), and the default stays wex.

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/TarnFixture.h"
#include "tests/tools/SampleHash.h"

namespace {

struct Shipped {
  std::string name;         // the file's name, without .dnp
  std::string description;  // the comment of its `patch NAME  # ...` line
};

// The descriptions in patches/ (not its library), read from their files.
std::vector<Shipped> shippedPatches() {
  std::vector<Shipped> found;
  const std::string dir = std::string(TARN_SOURCE_DIR) + "/patches";
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return found;
  while (const dirent *e = readdir(d)) {
    const std::string file = e->d_name;
    if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".dnp") != 0) continue;
    Shipped p{file.substr(0, file.size() - 4), ""};
    std::ifstream in(dir + "/" + file);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("patch " + p.name, 0) != 0) continue;
      const size_t hash = line.find('#');
      if (hash != std::string::npos) {
        const size_t from = line.find_first_not_of(' ', hash + 1);
        p.description = from == std::string::npos ? "" : line.substr(from);
      }
      break;
    }
    found.push_back(p);
  }
  closedir(d);
  return found;
}

TarnOptions program(const std::string &name, std::vector<std::string> args) {
  TarnOptions o;
  o.program = name;
  o.args = std::move(args);
  o.env["TARN_SIM_CLOCK"] = "lockstep";
  o.env["TARN_SIM_STOP_AFTER"] = "0.05";
  return o;
}

TEST(PatchSet, ListPatchesNamesEveryShippedDescriptionWithItsComment) {
  SKIP_UNLESS_TARN_RUNS();
  const std::vector<Shipped> shipped = shippedPatches();
  ASSERT_GE(shipped.size(), 6u) << "patches/ read from " << TARN_SOURCE_DIR;
  for (const char *name : {"tarn", "wex-render"}) {
    SCOPED_TRACE(name);
    const TarnRun run = runTarn(program(name, {"--list-patches"}));
    ASSERT_TRUE(run.process.exited);
    EXPECT_EQ(run.process.status, 0);
    EXPECT_EQ(run.process.err, "");
    EXPECT_EQ(run.traceText, "") << "the simulated cape was started";
    std::vector<std::string> names;
    size_t at = 0;
    for (size_t end; (end = run.process.out.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = run.process.out.substr(at, end - at);
      names.push_back(line.substr(0, line.find(' ')));
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << run.process.out;
    const std::string out = "\n" + run.process.out;  // every line after a newline
    for (const Shipped &p : shipped) {
      SCOPED_TRACE(p.name);
      ASSERT_FALSE(p.description.empty()) << "its patch line has no description";
      const size_t line = out.find("\n" + p.name + " ") + 1;
      ASSERT_NE(line, 0u) << run.process.out;
      const size_t end = out.find('\n', line);
      const std::string text = out.substr(line, end - line);
      const size_t from = text.find_first_not_of(' ', p.name.size());
      EXPECT_EQ(text.substr(from), p.description) << text;
    }
  }
}

// Three seconds of channel 0, as raw float32 on wex-render's standard output,
// hash as the patch's own golden test finds them (tests/patches).
TEST(PatchSet, WexRenderGivesTheChosenPatchsGoldenOutput) {
  SKIP_UNLESS_TARN_RUNS();
  const struct {
    const char *patch;
    int rate;       // Hz
    uint64_t hash;  // FNV-1a 64 of channel 0, 3 s
  } cases[] = {
      {"tone", 44100, 0x7770fc72801a87edull},
      {"tone", 48000, 0x7cca787c9af63b90ull},
      {"echo", 44100, 0xa5474be7d4f8099eull},
      {"echo", 48000, 0x1cd68de4062aa896ull},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(testing::Message() << k.patch << " at " << k.rate << " Hz");
    TarnOptions o = program("wex-render", {"--patch", k.patch, "--rate", std::to_string(k.rate),
                                           "--frames", std::to_string(3 * k.rate), "--raw", "-"});
    const TarnRun run = runTarn(o);
    ASSERT_TRUE(run.process.exited && run.process.status == 0) << run.process.err;
    ASSERT_EQ(run.process.out.size(), 4u * 3 * k.rate);
    std::vector<float> samples(3 * k.rate);
    std::memcpy(samples.data(), run.process.out.data(), run.process.out.size());
    EXPECT_EQ(sampleHash_add(sampleHash_begin(), samples.data(), samples.size()), k.hash);
  }
}

// tarn --patch tone plays on the line output what wex-render --patch tone
// renders (whose hash is tone's golden one above), and not wex, the default.
TEST(PatchSet, TarnPlaysTheChosenPatch) {
  SKIP_UNLESS_TARN_RUNS();
#if !TARN_HAVE_SNDFILE
  GTEST_SKIP() << "no WAV files in this build";
#endif
  const std::string dir = makeTempDir("patchset");
  std::vector<short> rendered[2];  // tone, then wex, the default
  const std::vector<std::string> choose[2] = {{"--patch", "tone"}, {}};
  for (int i = 0; i < 2; i++) {
    std::vector<std::string> args = choose[i];
    for (const char *a : {"--pcm16", "--seconds", "2", "--wav"}) args.push_back(a);
    args.push_back(dir + "/ref.wav");
    const TarnRun ref = runTarn(program("wex-render", args));
    ASSERT_TRUE(ref.process.exited && ref.process.status == 0) << ref.process.err;
    const Wav want = readWav(dir + "/ref.wav");
    ASSERT_TRUE(want.ok);
    rendered[i] = want.samples;
  }
  ASSERT_NE(rendered[0], rendered[1]) << "tone renders as wex does";

  TarnOptions o = program("tarn", {"--patch", "tone"});
  o.env["TARN_SIM_STOP_AFTER"] = "1";
  o.env["TARN_SIM_AUDIO_OUT"] = "wav:" + dir + "/tarn.wav";
  const TarnRun run = runTarn(o);
  ASSERT_EQ(run.process.status, 0) << run.process.err;
  const Wav got = readWav(dir + "/tarn.wav");
  ASSERT_TRUE(got.ok);
  ASSERT_EQ(got.channels, 2);
  // The firmware plays two halves of 16 frames before tarn's first.
  const size_t silence = 2 * 16 * 2;
  ASSERT_GT(got.samples.size(), silence + 2 * 44100 * 9 / 10);
  const size_t n = got.samples.size() - silence;
  ASSERT_LE(n, rendered[0].size());
  for (size_t i = 0; i < silence; i++) ASSERT_EQ(got.samples[i], 0) << "sample " << i;
  EXPECT_TRUE(std::equal(got.samples.begin() + silence, got.samples.end(), rendered[0].begin()))
      << "tarn --patch tone does not play wex-render --patch tone's samples";
}

}  // namespace

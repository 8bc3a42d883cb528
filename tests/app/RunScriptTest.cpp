// scripts/run.sh as a user runs it, with the build steps stubbed out: a copy
// of the script in a folder laid out like the repository, whose build folder
// holds the real tarn and firmware image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/app/TarnFixture.h"

#ifndef TARN_SOURCE_DIR
#error "TARN_SOURCE_DIR must name the repository"
#endif

namespace {

void writeText(const std::string &path, const std::string &text, bool executable = false) {
  std::ofstream(path) << text;
  if (executable) chmod(path.c_str(), 0755);
}

// A fake repository: the script, stub dependency and build steps, and a
// build/host folder linking to this build's tarn and firmware image.
struct ScriptRoot {
  std::string root;  // the fake repository
  std::string bin;   // stub commands, first on PATH
  std::string wav;   // the default WAV path

  ScriptRoot() {
    root = makeTempDir("runsh");
    bin = root + "/stub-bin";
    for (const char *d : {"/scripts", "/build", "/build/host", "/stub-bin"}) {
      mkdir((root + d).c_str(), 0755);
    }
    writeText(root + "/scripts/run.sh", readFile(std::string(TARN_SOURCE_DIR) + "/scripts/run.sh"));
    writeText(root + "/scripts/install-deps.sh", "exit 0\n");
    // The stand-in cmake notes each of its command lines.
    writeText(bin + "/cmake", "#!/bin/sh\necho \"$*\" >>\"$(dirname \"$0\")/cmake.log\"\n", true);
    for (const char *f : {"tarn", "pru_rtaudio.bin"}) {
      symlink((std::string(TARN_BIN_DIR) + "/" + f).c_str(), (root + "/build/host/" + f).c_str());
    }
    wav = root + "/build/host/tarn-line-out.wav";
  }

  ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env,
                    const std::string &workDir) const {
    ProcessSpec spec;
    spec.program = "/bin/bash";
    args.insert(args.begin(), root + "/scripts/run.sh");
    spec.args = args;
    spec.env = env;
    spec.env["PATH"] = bin + ":/usr/local/bin:/usr/bin:/bin";
    spec.env["ALSA_CONFIG_PATH"] = "/dev/null";  // no ALSA device opens
    spec.env["TARN_SIM_CLOCK"] = "lockstep";
    spec.workDir = workDir;
    spec.timeLimit = 60;
    return runProcess(spec);
  }
};

std::string describe(const ProcessResult &r) {
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

const char kOldWav[] = "the previous run's line output";

TEST(RunScript, HelpAndRefusedRunsTouchNoFileAndPassTarnsStatusThrough) {
  SKIP_UNLESS_TARN_RUNS();
  if (tarnIsEmulated()) GTEST_SKIP() << "the script runs the host build";
  const ScriptRoot s;
  const std::string other = s.root + "/old.wav";
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string wav;  // the file that must keep its content
    size_t starts;    // "starting" lines: a run that was set going, and only once
  } cases[] = {
      {{"-h"}, {}, 0, s.wav, 0},
      {{"-p", "16", "--help"}, {}, 0, s.wav, 0},
      {{"-Q"}, {}, 1, s.wav, 0},                          // an option error
      {{"-p", "16", "--no-such"}, {}, 1, s.wav, 0},       // after a good one
      {{"-p"}, {}, 1, s.wav, 0},                          // a value missing at the end
      {{"-Q"}, {{"TARN_SIM_AUDIO_OUT", "null"}}, 1, s.wav, 0},  // the user's sinks
      {{"-p", "4096"}, {}, 1, s.wav, 0},                  // a period the buffers cannot hold
      {{"-Q"}, {{"TARN_WAV", "old.wav"}}, 1, other, 0},   // relative to where the user stands
  };
  for (const auto &k : cases) {
    std::string name;
    for (const std::string &a : k.args) name += a + " ";
    SCOPED_TRACE(name);
    writeText(k.wav, kOldWav);
    ProcessResult r = s.run(k.args, k.env, s.root);
    ASSERT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, k.status) << describe(r);
    EXPECT_EQ(readFile(k.wav), kOldWav);
    EXPECT_EQ(r.out.find("written to"), std::string::npos) << r.out;
    size_t starts = 0;
    for (size_t at = r.out.find("starting"); at != std::string::npos;
         at = r.out.find("starting", at + 1))
      ++starts;
    EXPECT_EQ(starts, k.starts) << r.out;
    if (k.status == 1) {
      // Only tarn's own complaint, not the ALSA fallback or a second try.
      EXPECT_EQ(r.out.find("ALSA"), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("\nTry 'tarn --help'.\n"), std::string::npos) << r.err;
    }
    if (k.status != 0) {
      EXPECT_NE(r.out.find("exited with status " + std::to_string(k.status)), std::string::npos)
          << r.out;
    }
  }
}

// A folder that does not exist, and one where no file can be made at all
// (not even the script's own file beside the WAV path): tarn names the path.
// The script builds tarn alone, not every target of the preset.
TEST(RunScript, BuildsOnlyWhatItRuns) {
  SKIP_UNLESS_TARN_RUNS();
  if (tarnIsEmulated()) GTEST_SKIP() << "the script runs the host build";
  const ScriptRoot s;
  ProcessResult r = s.run({"-h"}, {}, s.root);
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  EXPECT_EQ(readFile(s.bin + "/cmake.log"), "--preset host\n--build --preset host --target tarn\n");
}

TEST(RunScript, UnwritableWavFailsWithTarnsStatusAndNoReportOfAFile) {
  SKIP_UNLESS_TARN_RUNS();
  if (tarnIsEmulated()) GTEST_SKIP() << "the script runs the host build";
  const ScriptRoot s;
  for (const std::string &wav : {s.root + "/missing/x.wav", std::string("/proc/nope.wav")}) {
    SCOPED_TRACE(wav);
    ProcessResult r = s.run({}, {{"TARN_WAV", wav}, {"TARN_SIM_STOP_AFTER", "0.2"}}, s.root);
    ASSERT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_NE(r.err.find("cannot write " + wav), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("written to"), std::string::npos) << r.out;
  }
}

TEST(RunScript, PlaysIntoTheWavFileWhereTheUserStandsOrIntoTheUsersSinks) {
  SKIP_UNLESS_TARN_RUNS();
  if (tarnIsEmulated()) GTEST_SKIP() << "the script runs the host build";
#if !TARN_HAVE_SNDFILE
  GTEST_SKIP() << "no WAV sink in this build";
#endif
  const ScriptRoot s;
  const std::string caller = s.root + "/elsewhere";
  mkdir(caller.c_str(), 0755);

  // No ALSA device opens here: the script says so and writes the WAV file.
  ProcessResult r =
      s.run({}, {{"TARN_WAV", "out.wav"}, {"TARN_SIM_STOP_AFTER", "0.2"}}, caller);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("no ALSA playback device opens; writing the WAV file only"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("tarn: line output written to " + caller + "/out.wav\n"),
            std::string::npos)
      << r.out;
  // tarn's own lines name the WAV path, not the fresh file that replaces it.
  EXPECT_NE(r.err.find("tarn: line output to WAV file " + caller + "/out.wav\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(".tarn-line-out."), std::string::npos) << r.err;
  Wav got = readWav(caller + "/out.wav");
  EXPECT_TRUE(got.ok);
  EXPECT_GE(got.samples.size(), static_cast<size_t>(2 * 44100 * 0.2));
  struct stat st;
  ASSERT_EQ(stat((caller + "/out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0044, 0044u) << "readable as a file tarn writes itself";

  // The user's own sinks are used as they are; TARN_WAV and the default are not written.
  const std::string mine = s.root + "/mine.wav";
  r = s.run({}, {{"TARN_SIM_AUDIO_OUT", "wav:" + mine}, {"TARN_SIM_STOP_AFTER", "0.2"}}, caller);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(readWav(mine).ok);
  EXPECT_NE(access(s.wav.c_str(), F_OK), 0);

  // A relative path in them is taken from where the user stands, beside
  // another sink.
  r = s.run({}, {{"TARN_SIM_AUDIO_OUT", "null,wav:rel.wav"}, {"TARN_SIM_STOP_AFTER", "0.2"}},
            caller);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(readWav(caller + "/rel.wav").ok) << describe(r);
  EXPECT_NE(r.out.find("line output to null,wav:" + caller + "/rel.wav."), std::string::npos)
      << r.out;
  EXPECT_NE(access(s.wav.c_str(), F_OK), 0);
}

}  // namespace

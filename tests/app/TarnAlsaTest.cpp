// The ALSA sink against a stand-in card: a test-only ALSA configuration makes
// the default device a "file" PCM that records every frame on its way to a
// plugin consuming them at the wall-clock rate, as a real card does.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/TarnFixture.h"

#ifndef TARN_ALSA_CLOCK_PLUGIN
#error "TARN_ALSA_CLOCK_PLUGIN must name the stand-in card's plugin library"
#endif

namespace {

// An ALSA configuration whose default device records to `raw`; `card`
// adds settings of the stand-in card.
std::string writeAlsaConfig(const std::string &dir, const std::string &raw,
                            const std::string &card = "") {
  const std::string path = dir + "/asound.conf";
  std::ofstream(path) << "pcm_type.tarnclock { lib \"" TARN_ALSA_CLOCK_PLUGIN "\" }\n"
                      << "pcm.card { type tarnclock " << card << " }\n"
                      << "pcm.!default { type file slave.pcm \"card\" file \"" << raw
                      << "\" format \"raw\" }\n"
                      << "pcm.\"rec,0\" { type file slave.pcm \"card\" file \"" << raw
                      << "\" format \"raw\" }\n";
  return path;
}

std::vector<short> readRaw(const std::string &path) {
  const std::string bytes = readFile(path);
  std::vector<short> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); i++) {
    samples[i] = static_cast<short>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return samples;
}

// In lockstep the program runs ahead of the card: the sink waits for room,
// so every frame the WAV sink gets also reaches the card, in order.
TEST(TarnAlsa, LockstepSinkWaitsForTheCardAndLosesNoFrame) {
  SKIP_UNLESS_TARN_RUNS();
  if (tarnIsEmulated()) GTEST_SKIP() << "the stand-in card is built for the host";
#if !TARN_HAVE_SNDFILE
  GTEST_SKIP() << "no WAV sink in this build";
#endif
  for (const char *device : {"alsa", "alsa:rec,0"}) {  // a device name with a comma
    SCOPED_TRACE(device);
    const std::string dir = makeTempDir("alsa");
    const std::string raw = dir + "/card.raw", wav = dir + "/line.wav";
    // A machine too busy to run the program for a tenth of a second starves
    // the card: the run is then repeated, as the recording in front of the
    // card drops what it held at an underrun.
    TarnRun run;
    for (int attempt = 0; attempt < 3; attempt++) {
      TarnOptions o;
      o.env["TARN_SIM_CLOCK"] = "lockstep";
      o.env["TARN_SIM_STOP_AFTER"] = "1";
      o.env["TARN_SIM_AUDIO_OUT"] = std::string(device) + ",wav:" + wav;
      o.env["TARN_SIM_REPORT"] = "1";
      o.env["ALSA_CONFIG_PATH"] = writeAlsaConfig(dir, raw);
      o.timeLimit = 60;
      run = runTarn(o);
      if (run.process.err.find("underruns recovered") == std::string::npos) break;
    }
    ASSERT_EQ(run.process.status, 0) << run.process.out << run.process.err;
    ASSERT_EQ(run.process.err.find("underrun"), std::string::npos)
        << "every attempt starved the card: " << run.process.err;
    // The card plays in real time: a second of audio takes about a second.
    EXPECT_GT(run.process.seconds, 0.8);

    Wav line = readWav(wav);
    ASSERT_TRUE(line.ok);
    const std::vector<short> card = readRaw(raw);
    ASSERT_GE(line.samples.size(), static_cast<size_t>(2 * 44100));
    EXPECT_EQ(card.size(), line.samples.size());
    size_t firstDiff = std::min(card.size(), line.samples.size());
    for (size_t i = 0; i < firstDiff; i++) {
      if (card[i] != line.samples[i]) {
        firstDiff = i;
        break;
      }
    }
    EXPECT_EQ(firstDiff, std::min(card.size(), line.samples.size())) << "first difference";
  }
}

// In real time a device that stalls for 3.5 s, longer than the cape holds,
// loses its own frames: the WAV file beside it keeps every half the
// firmware played, and the end-of-run line warns of the frames lost.
TEST(TarnAlsa, StalledDeviceCostsTheWavFileNothing) {
  SKIP_UNLESS_TARN_RUNS();
  if (tarnIsEmulated()) GTEST_SKIP() << "the stand-in card is built for the host";
#if !TARN_HAVE_SNDFILE
  GTEST_SKIP() << "no WAV sink in this build";
#endif
  const std::string dir = makeTempDir("alsa-stall");
  const std::string raw = dir + "/card.raw", wav = dir + "/line.wav";
  TarnOptions o;
  o.env["TARN_SIM_CLOCK"] = "realtime";
  o.env["TARN_SIM_STOP_AFTER"] = "4.5";
  o.env["TARN_SIM_AUDIO_OUT"] = "alsa,wav:" + wav;
  o.env["TARN_SIM_REPORT"] = "1";
  o.env["ALSA_CONFIG_PATH"] = writeAlsaConfig(dir, raw, "stall_at 300 stall_ms 3500");
  o.timeLimit = 60;
  TarnRun run = runTarn(o);
  ASSERT_EQ(run.process.status, 0) << run.process.out << run.process.err;
  unsigned long halves = 0, frames = 0;
  const size_t at = run.process.err.find("simulated cape: ");
  ASSERT_NE(at, std::string::npos) << run.process.err;
  ASSERT_EQ(2, std::sscanf(run.process.err.c_str() + at, "simulated cape: %lu halves of %lu frames",
                           &halves, &frames))
      << run.process.err;
  Wav line = readWav(wav);
  ASSERT_TRUE(line.ok);
  // The firmware took the first half at its start and one at each hand-over.
  EXPECT_EQ(line.samples.size(), (halves + 1) * frames * 2) << run.process.err;
  EXPECT_NE(run.process.err.find("tarn: line output to ALSA device default and WAV file " + wav),
            std::string::npos)
      << run.process.err;
  EXPECT_NE(run.process.err.find("tarn: warning: played "), std::string::npos) << run.process.err;
  EXPECT_NE(run.process.err.find(" frames lost: a sink fell behind\n"), std::string::npos)
      << run.process.err;
  EXPECT_EQ(run.process.err.find("frames of line output lost"), std::string::npos)
      << "the cape itself lost nothing: " << run.process.err;
  EXPECT_LT(readRaw(raw).size(), line.samples.size()) << "the card lost frames";
}

}  // namespace

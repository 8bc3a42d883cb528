// The live examples run as a user runs them, on the simulated cape in
// lockstep: a WAV file on the ADC through the echo example to the line
// output, sample for sample after the lead of two halves; the matrix
// inputs (TARN_SIM_MATRIX_IN) through the knob synth to the matrix outputs
// the trace records; and the knob synth without the matrix.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/TarnFixture.h"

namespace {

// A 16-bit stereo PCM WAV file at 44100 Hz.
void writeStereoWav(const std::string &path, const std::vector<int16_t> &s) {
  auto put = [](std::string &b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  std::string b = "RIFF";
  put(b, 36 + 2 * static_cast<uint32_t>(s.size()), 4);
  b += "WAVEfmt ";
  put(b, 16, 4);
  put(b, 1, 2);
  put(b, 2, 2);
  put(b, 44100, 4);
  put(b, 44100 * 4, 4);
  put(b, 4, 2);
  put(b, 16, 2);
  b += "data";
  put(b, 2 * static_cast<uint32_t>(s.size()), 4);
  for (int16_t v : s) put(b, static_cast<uint16_t>(v), 2);
  std::ofstream(path, std::ios::binary) << b;
}

TarnOptions example(const std::string &name, std::vector<std::string> args, double seconds) {
  TarnOptions o;
  o.program = "tarn-" + name;
  o.args = std::move(args);
  o.env["TARN_SIM_CLOCK"] = "lockstep";
  o.env["TARN_SIM_STOP_AFTER"] = std::to_string(seconds);
  return o;
}

// The audio input, end to end: an impulse in the left channel of the ADC's
// WAV file comes out of both line outputs as the echo example makes it, the
// dry impulse on the left at once and its echoes on both every 250 ms, each
// half the one before (the first half the mix, itself half the impulse), two halves after it went
// in; every other sample is 0.
TEST(LiveExamples, AudioInputGoesThroughTheEchoToTheLineOutput) {
  SKIP_UNLESS_TARN_RUNS();
#if !TARN_HAVE_SNDFILE
  GTEST_SKIP() << "no WAV files in this build";
#endif
  const std::string dir = makeTempDir("echofx");
  std::vector<int16_t> input(2 * 44100, 0);
  const size_t at = 100;  // the impulse's frame
  input[2 * at] = 16384;  // 0.5, left
  writeStereoWav(dir + "/in.wav", input);
  const struct {
    std::vector<std::string> args;
    size_t lead;  // two halves, frames
  } cases[] = {{{}, 32}, {{"-p", "32"}, 128}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.lead);
    TarnOptions o = example("echofx", k.args, 0.8);
    o.env["TARN_SIM_AUDIO_IN"] = "wav:" + dir + "/in.wav";
    o.env["TARN_SIM_AUDIO_OUT"] = "wav:" + dir + "/out.wav";
    TarnRun run = runTarn(o);
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    EXPECT_NE(run.process.out.find("Starting Dunlin context with 2 input channels"),
              std::string::npos)
        << run.process.out;
    Wav out = readWav(dir + "/out.wav");
    ASSERT_TRUE(out.ok);
    ASSERT_EQ(out.channels, 2);
    ASSERT_GE(out.samples.size(), 2 * (at + k.lead + 2 * 11025 + 1));
    for (size_t f = 0; f < out.samples.size() / 2; f++) {
      const size_t t = f - k.lead;  // the input frame it answers (wraps below the lead)
      short left = 0, right = 0;
      if (f >= k.lead && t == at) left = 16384;  // dry
      // Echo e: half the mix (half the impulse), then half of each before.
      for (int e = 1; e < 14; e++)
        if (f >= k.lead && t == at + e * 11025u) left = right = static_cast<short>(16384 >> e);
      ASSERT_EQ(out.samples[2 * f], left) << "left, frame " << f;
      ASSERT_EQ(out.samples[2 * f + 1], right) << "right, frame " << f;
    }
    expectHardwareReleased(run);
  }
}

// The matrix, end to end: levels on the matrix inputs reach the knob synth,
// whose matrix output 1 passes input 0 on, exactly, from the first half the
// program made (frame 16: two halves of 8 frames after the cleared ones);
// output 0, the envelope, stays at 0 with the gate closed, and so does the
// line output.
TEST(LiveExamples, MatrixInputsReachTheKnobSynthAndItsOutputsTheTrace) {
  SKIP_UNLESS_TARN_RUNS();
  TarnOptions o = example("knobsynth", {}, 0.2);
  o.env["TARN_SIM_MATRIX_IN"] = "0.5,0.8";
  TarnRun run = runTarn(o);
  ASSERT_EQ(run.process.status, 0) << run.process.err;
  std::vector<std::string> matrix;
  for (const TraceLine &l : run.trace)
    if (l.field("dev") == "matrix") matrix.push_back(l.text);
  ASSERT_EQ(matrix.size(), 3u) << run.traceText;
  EXPECT_EQ(matrix[0],
            "{\"dev\":\"matrix\",\"op\":\"begin\",\"channels\":8,\"rate_hz\":22050,"
            "\"source\":\"levels\"}");
  EXPECT_EQ(matrix[1],
            "{\"dev\":\"matrix\",\"op\":\"out\",\"frame\":0,\"values\":[0,0,0,0,0,0,0,0]}");
  EXPECT_EQ(matrix[2],
            "{\"dev\":\"matrix\",\"op\":\"out\",\"frame\":16,\"values\":[0,32768,0,0,0,0,0,0]}");
  expectHardwareReleased(run);
}

// Without the matrix (-m 0) the knob synth runs with its inputs at 0 and
// nothing is traced for the matrix.
TEST(LiveExamples, KnobSynthRunsWithoutTheMatrix) {
  SKIP_UNLESS_TARN_RUNS();
  TarnOptions o = example("knobsynth", {"-m", "0"}, 0.2);
  o.env["TARN_SIM_MATRIX_IN"] = "0.5,0.8";
  TarnRun run = runTarn(o);
  ASSERT_EQ(run.process.status, 0) << run.process.err;
  for (const TraceLine &l : run.trace) EXPECT_NE(l.field("dev"), "matrix") << l.text;
  EXPECT_EQ(run.controlWords().size(), 11u);
  EXPECT_EQ(run.controlWords()[9], 0) << "matrix off";
  expectHardwareReleased(run);
}

}  // namespace

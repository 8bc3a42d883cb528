// The live examples run as a user runs them, on the simulated cape in
// lockstep: a WAV file on the ADC through the echo example to the line
// output, sample for sample after the lead of two halves; the matrix
// inputs (TARN_SIM_MATRIX_IN) through the knob synth to the matrix outputs
// the trace records; and the knob synth without the matrix.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/TarnFixture.h"
#include "tests/patches/ChordsModel.h"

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
  o.args = {"--patch", name};
  o.args.insert(o.args.end(), args.begin(), args.end());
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

// The knob synth played as the README plays it: tarn --patch knobsynth with an OSC
// port, `oscsend` opening and closing the gate from a shell. The events log
// says at which frames the gate moved; the line output is silent up to the
// first (two halves later), a note at the pitch of knob 0 after it, and
// silent again 100 ms after the second.
TEST(LiveExamples, OscsendPlaysANoteOnTheKnobSynth) {
  SKIP_UNLESS_TARN_RUNS();
  if (tarnIsEmulated()) GTEST_SKIP() << "a shell drives the program here, not its emulator";
#if !TARN_HAVE_SNDFILE
  GTEST_SKIP() << "no WAV files in this build";
#endif
  if (system("command -v oscsend > /dev/null 2>&1") != 0) GTEST_SKIP() << "no oscsend";
  const std::string dir = makeTempDir("knobsynth");
  const std::string script =
      "./tarn --patch knobsynth --osc-port 0 --events-log " + dir + "/gate.events > " + dir +
      "/out.txt 2>&1 &\n"
      "pid=$!\n"
      "port=\n"
      "for i in $(seq 1 1000); do\n"
      "  port=$(sed -n 's/^OSC: listening on 127.0.0.1:\\([0-9]*\\)$/\\1/p' " +
      dir +
      "/out.txt)\n"
      "  [ -n \"$port\" ] && break\n"
      "  sleep 0.01\n"
      "done\n"
      "sleep 0.3; oscsend localhost \"$port\" /gate f 1\n"
      "sleep 0.5; oscsend localhost \"$port\" /gate f 0\n"
      "wait $pid\n";
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.workDir = TARN_BIN_DIR;
  spec.env["TARN_SIM_CLOCK"] = "lockstep";
  spec.env["TARN_SIM_STOP_AFTER"] = "12";  // 12 s of audio: some seconds here
  spec.env["TARN_SIM_MATRIX_IN"] = "0.5,0.8";
  spec.env["TARN_SIM_AUDIO_OUT"] = "wav:" + dir + "/out.wav";
  spec.timeLimit = 120;
  const ProcessResult r = runProcess(spec);
  ASSERT_TRUE(r.exited && r.status == 0) << r.out << r.err << readFile(dir + "/out.txt");

  // The two gate messages, at their frames.
  std::istringstream log(readFile(dir + "/gate.events"));
  std::vector<std::pair<long, std::string>> gates;
  for (std::string line; std::getline(log, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    long frame = -1;
    std::string receiver, value;
    words >> frame >> receiver >> value;
    EXPECT_EQ(receiver, "gate") << line;
    gates.emplace_back(frame, value);
  }
  ASSERT_EQ(gates.size(), 2u) << readFile(dir + "/gate.events");
  EXPECT_EQ(gates[0].second, "1");
  EXPECT_EQ(gates[1].second, "0");
  const long lead = 32, on = gates[0].first + lead, off = gates[1].first + lead;
  ASSERT_GT(off - on, 22050) << "the note lasts the half second between the messages, or more";

  Wav out = readWav(dir + "/out.wav");
  ASSERT_TRUE(out.ok);
  const long frames = static_cast<long>(out.samples.size() / 2);
  ASSERT_GT(frames, off + 44100);
  for (long f = 0; f < on; f++) ASSERT_EQ(out.samples[2 * f], 0) << "before the gate, frame " << f;
  double sum = 0.0;
  int rises = 0;
  for (long f = on + 4410; f < off; f++) {
    const double v = out.samples[2 * f];
    sum += v * v;
    rises += out.samples[2 * f - 2] < 0 && out.samples[2 * f] >= 0;
  }
  const double seconds = static_cast<double>(off - on - 4410) / 44100.0;
  EXPECT_GT(std::sqrt(sum / (seconds * 44100.0)), 0.05 * 32768) << "a note while the gate is open";
  EXPECT_NEAR(rises / seconds, 495.0, 5.0) << "110 + 770 x 0.5 Hz";
  for (long f = off + 4410; f < frames; f++)
    ASSERT_EQ(out.samples[2 * f], 0) << "100 ms after the gate closed, frame " << f;
}

// The chords example played from MIDI as the README plays it: tarn --patch chords
// reading a FIFO that a shell writes a chord into, its note ons and then its
// note offs. The events log gives the frames the notes took effect at; the
// line output, after the lead of two halves, is the sum of the voices that
// the model computes for those notes, to the 16-bit sample.
TEST(LiveExamples, MidiPlaysAChordOnTheChordsExample) {
  SKIP_UNLESS_TARN_RUNS();
  if (tarnIsEmulated()) GTEST_SKIP() << "a shell drives the program here, not its emulator";
#if !TARN_HAVE_SNDFILE
  GTEST_SKIP() << "no WAV files in this build";
#endif
  const std::string dir = makeTempDir("chords");
  // C E G at velocities 100 90 90 in one note-on message with running
  // status, then note offs: 0x80 for C, note ons of velocity 0 for E and G.
  const std::string script = "mkfifo " + dir +
                             "/midi || exit 1\n"
                             "./tarn --patch chords --midi " +
                             dir + "/midi --events-log " + dir + "/notes.events > " + dir +
                             "/out.txt 2>&1 &\n"
                             "pid=$!\n"
                             "exec 3> " +
                             dir +
                             "/midi\n"
                             "sleep 0.3; printf '\\220\\074\\144\\100\\132\\103\\132' >&3\n"
                             "sleep 0.5; printf '\\200\\074\\000\\220\\100\\000\\103\\000' >&3\n"
                             "wait $pid\n";
  ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.workDir = TARN_BIN_DIR;
  spec.env["TARN_SIM_CLOCK"] = "lockstep";
  spec.env["TARN_SIM_STOP_AFTER"] = "12";  // 12 s of audio: some seconds here
  spec.env["TARN_SIM_AUDIO_OUT"] = "wav:" + dir + "/out.wav";
  spec.timeLimit = 120;
  const ProcessResult r = runProcess(spec);
  ASSERT_TRUE(r.exited && r.status == 0) << r.out << r.err << readFile(dir + "/out.txt");

  std::istringstream log(readFile(dir + "/notes.events"));
  std::vector<ChordsNote> notes;
  for (std::string line; std::getline(log, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    ChordsNote n{};
    std::string receiver;
    words >> n.frame >> receiver >> n.note >> n.velocity >> n.channel;
    EXPECT_EQ(receiver, "notein") << line;
    notes.push_back(n);
  }
  const float want[6][3] = {{60, 100, 1}, {64, 90, 1}, {67, 90, 1},
                            {60, 0, 1},   {64, 0, 1},  {67, 0, 1}};
  ASSERT_EQ(notes.size(), 6u) << readFile(dir + "/notes.events");
  for (int i = 0; i < 6; i++) {
    EXPECT_EQ(notes[i].note, want[i][0]) << i;
    EXPECT_EQ(notes[i].velocity, want[i][1]) << i;
    EXPECT_EQ(notes[i].channel, want[i][2]) << i;
  }
  ASSERT_GT(notes[3].frame, notes[2].frame + 4410) << "the offs come after the ons";

  Wav out = readWav(dir + "/out.wav");
  ASSERT_TRUE(out.ok);
  const long lead = 32, frames = static_cast<long>(out.samples.size() / 2) - lead;
  ASSERT_GT(frames, static_cast<long>(notes[5].frame) + 44100);
  ChordsModel model(4);
  const std::vector<double> expected = model.play(notes, static_cast<int>(frames));
  double peak = 0.0;
  for (long f = 0; f < frames; f++) {
    // The line output truncates each sample times 32768.
    const double sample = out.samples[2 * (f + lead)];
    ASSERT_LT(std::fabs(sample - expected[f] * 32768.0), 1.5) << "frame " << f;
    peak = std::max(peak, std::fabs(sample));
  }
  EXPECT_GT(peak, 0.2 * 32768) << "the chord is heard";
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

// The whole program on the board back end, built for this machine, against a
// fake device tree. This process plays the firmware's side of the block
// protocol on the same mapped PRU memory, with the emulated firmware's
// protocol core, in lockstep with the program's test-pin pulses; the line
// output must equal the offline renderer's 16-bit output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Pcm16.h"
#include "platform/PruProtocol.h"
#include "platform/sim/SimFirmware.h"
#include "tests/app/TarnProcess.h"
#include "tests/board/FakeDeviceTree.h"

namespace {

using Clock = std::chrono::steady_clock;

// The PRU-ICSS local map (offsets in map 0 of /dev/uio0) and the PRU CONTROL
// words, written out from the board's register map rather than taken from
// the driver, so that a wrong offset in the driver fails here.
constexpr uint32_t kDataRam0 = 0x00000;     // PRU 0 data RAM
constexpr uint32_t kSharedRam = 0x10000;    // shared data RAM
constexpr uint32_t kPru0Control = 0x22000;  // PRU 0 CONTROL
constexpr uint32_t kIram0 = 0x34000;        // PRU 0 instruction RAM
constexpr uint32_t kRunFromZero = 0x2;      // CONTROL: EN = 1, SOFT_RST_N = 0, PCTR_RST_VAL = 0
constexpr uint32_t kHalted = 0x1;           // CONTROL: EN = 0, SOFT_RST_N = 1

std::vector<std::string> emulatorWords() {
  std::vector<std::string> words;
#ifdef TARN_TARGET_EMULATOR
  std::stringstream s(TARN_TARGET_EMULATOR);
  std::string w;
  while (std::getline(s, w, '|'))
    if (!w.empty()) words.push_back(w);
#endif
  return words;
}

// Starts `program args...` in `dir`, stdout and stderr to files there.
pid_t spawn(const std::string &program, const std::vector<std::string> &args,
            const std::string &dir) {
  std::vector<std::string> argv = emulatorWords();
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int out = open((dir + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char *> v;
    for (std::string &a : argv) v.push_back(&a[0]);
    v.push_back(nullptr);
    execvp(v[0], v.data());
    _exit(127);
  }
  return pid;
}

// Runs to the end; the exit status, or -1 on a signal or a timeout.
int finish(pid_t pid, double seconds) {
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The line output as the firmware takes it from the program.
class Capture : public simcape::FirmwareConverters {
 public:
  std::vector<int16_t> samples;  // stereo interleaved
  void takeOutput(const volatile int16_t *half, uint32_t frames) override {
    for (uint32_t i = 0; i < 2 * frames; ++i) samples.push_back(static_cast<int16_t>(half[i]));
  }
  void fillInput(volatile int16_t *half, uint32_t frames) override {
    for (uint32_t i = 0; i < 2 * frames; ++i) half[i] = 0;
  }
};

// Test pin 2 as the program drives it through the GPIO0 set and clear
// registers: every clear ends one processed half.
class PinWatch {
 public:
  explicit PinWatch(volatile uint32_t *gpio0) : regs(gpio0) {}
  uint64_t pulses() {
    uint32_t clear =
        __atomic_exchange_n(const_cast<uint32_t *>(&regs[0x190 / 4]), 0u, __ATOMIC_ACQUIRE);
    __atomic_exchange_n(const_cast<uint32_t *>(&regs[0x194 / 4]), 0u, __ATOMIC_ACQUIRE);
    if (clear & 0x80000000u) ++count;
    return count;
  }

 private:
  volatile uint32_t *regs;  // GPIO0 registers in the fake /dev/mem
  uint64_t count = 0;       // pulses seen
};

TEST(BoardEndToEnd, LineOutputEqualsTheOfflineRenderer) {
  FakeDeviceTree tree;
  const std::string dir = tree.root() + "/run";
  tree.makeDirectory("/run");
  // The cape maker's image stands in as four instruction words.
  std::ofstream(dir + "/pru_rtaudio.bin", std::ios::binary)
      << std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00\x04\x00\x00\x00", 16);

  int uio = open(tree.path("/dev/uio0").c_str(), O_RDWR);
  int mem = open(tree.path("/dev/mem").c_str(), O_RDWR);
  ASSERT_GE(uio, 0);
  ASSERT_GE(mem, 0);
  auto *pruss = static_cast<volatile uint8_t *>(
      mmap(nullptr, FakeDeviceTree::kUioBytes, PROT_READ | PROT_WRITE, MAP_SHARED, uio, 0));
  auto *gpio0 = static_cast<volatile uint32_t *>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, mem, FakeDeviceTree::kGpio0Address));
  ASSERT_NE(MAP_FAILED, static_cast<volatile void *>(pruss));
  ASSERT_NE(MAP_FAILED, static_cast<volatile void *>(gpio0));
  volatile uint32_t &control0 = *reinterpret_cast<volatile uint32_t *>(pruss + kPru0Control);

  pid_t pid = spawn(TARN_BOARD_FAKE, {tree.root()}, dir);
  ASSERT_GT(pid, 0);
  // The program has loaded the image and started PRU 0.
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (__atomic_load_n(const_cast<uint32_t *>(&control0), __ATOMIC_ACQUIRE) != kRunFromZero) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid || Clock::now() > deadline) {
      kill(pid, SIGKILL);
      FAIL() << "the program never started the PRU\nstdout:\n"
             << slurp(dir + "/stdout") << "stderr:\n"
             << slurp(dir + "/stderr");
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(i + 1, *reinterpret_cast<volatile uint32_t *>(pruss + kIram0 + 4 * i));

  simcape::FirmwareCore core;
  ASSERT_EQ(nullptr, core.begin(const_cast<uint8_t *>(pruss + kSharedRam),
                                const_cast<uint8_t *>(pruss + kDataRam0)));
  const uint32_t F = core.framesPerHalf();
  EXPECT_EQ(16u, F) << "the defaults: 8 channels, period 8";
  Capture line;
  PinWatch pin(gpio0);
  const uint64_t halves = 44100 / F / 2;  // half a second of audio, then SIGINT
  core.start(line);
  uint64_t k = 0;
  bool stopped = false;
  deadline = Clock::now() + std::chrono::seconds(120);
  while (!stopped) {
    // Lockstep: hand-over k waits until the program has processed k halves.
    for (unsigned spin = 0; pin.pulses() < k; ++spin) {
      if ((stopped = core.stopRequested())) break;
      if (Clock::now() > deadline) break;
      if (spin > 64) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    if (stopped || core.stopRequested() || Clock::now() > deadline) break;
    core.handOver(k++, line);
    if (k == halves) kill(pid, SIGINT);
  }
  if (pin.pulses() >= k) core.takeLast(k, line);
  int status = finish(pid, 60);
  std::string out = slurp(dir + "/stdout"), err = slurp(dir + "/stderr");
  ASSERT_EQ(0, status) << "stdout:\n" << out << "stderr:\n" << err;
  EXPECT_TRUE(core.stopRequested()) << "the program wrote its stop request";
  EXPECT_GE(k, halves);
  // The hardware is released: PRU 0 halted, LED 3 given back.
  EXPECT_EQ(kHalted, control0);
  EXPECT_EQ(std::string("mmc1\0", 5), tree.read("/sys/class/leds/beaglebone:green:usr3/trigger"));
  munmap(const_cast<uint8_t *>(pruss), FakeDeviceTree::kUioBytes);
  munmap(const_cast<uint32_t *>(gpio0), 4096);
  close(uio);
  close(mem);

  // The reference: the offline renderer's --pcm16 WAV output (left channel;
  // both carry the same signal). A build without WAV files takes its raw
  // float output and converts it as --pcm16 does.
  const size_t frames = line.samples.size() / 2;
  std::vector<int16_t> want;
#if TARN_HAVE_SNDFILE
  const std::string ref = dir + "/ref.wav";
  std::vector<std::string> args = {"--frames", std::to_string(frames + 64), "--pcm16", "--wav",
                                   ref};
  ASSERT_EQ(0, finish(spawn(TARN_WEX_RENDER, args, dir), 120)) << slurp(dir + "/stderr");
  Wav wav = readWav(ref);
  ASSERT_TRUE(wav.ok);
  ASSERT_EQ(2, wav.channels);
  for (size_t i = 0; i + 1 < wav.samples.size(); i += 2) {
    ASSERT_EQ(wav.samples[i], wav.samples[i + 1]) << "frame " << i / 2;
    want.push_back(wav.samples[i]);
  }
#else
  const std::string raw = dir + "/ref.f32";
  std::vector<std::string> args = {"--frames", std::to_string(frames + 64), "--raw", raw};
  ASSERT_EQ(0, finish(spawn(TARN_WEX_RENDER, args, dir), 120)) << slurp(dir + "/stderr");
  std::string bytes = slurp(raw);
  want.resize(bytes.size() / 4);
  for (size_t i = 0; i < want.size(); ++i) {
    float f;
    std::memcpy(&f, bytes.data() + 4 * i, 4);
    want[i] = pcm16_fromFloat(f);
  }
#endif
  ASSERT_GE(want.size(), frames);
  // The firmware plays half 0 and half 1 before the program's first half.
  const size_t silence = 2 * F;  // frames
  ASSERT_GT(frames, silence + 44100 / 4);
  size_t differing = 0, nonZero = 0, first = frames;
  for (size_t i = 0; i < frames; ++i) {
    int16_t expect = i < silence ? 0 : want[i - silence];
    for (int ch = 0; ch < 2; ++ch) {
      if (line.samples[2 * i + ch] != expect) {
        if (first == frames) first = i;
        ++differing;
      }
    }
    if (expect != 0) ++nonZero;
  }
  EXPECT_EQ(0u, differing) << "first at frame " << first;
  EXPECT_GT(nonZero, frames / 2) << "the patch should be sounding";
  RecordProperty("frames", static_cast<int>(frames));
  printf("board run: %llu halves of %u frames handed over, %zu frames compared, %zu sounding\n",
         static_cast<unsigned long long>(k), F, frames, nonZero);
}

// The driver's line for the image in the working folder `dir`, which it
// names by its whole path.
std::string imageLine(const std::string &dir, const char *reason) {
  char real[PATH_MAX];
  const std::string path = realpath(dir.c_str(), real) ? real : dir;
  return "PRU driver: " + path + "/pru_rtaudio.bin: " + reason + "\n";
}

// Without a usable image the program takes its firmware failure path: the
// message, status 255, the PRU left halted with nothing loaded, the LED
// given back.
TEST(BoardEndToEnd, MissingOrMalformedImageFailsWithItsMessage) {
  struct Case {
    const char *what;
    bool exists;
    std::string bytes;
    const char *reason;
  } cases[] = {
      {"missing", false, "", "No such file or directory"},
      {"not whole words", true, "\x01\x02\x03\x04\x05\x06",
       "not whole 32-bit words: Invalid argument"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeDeviceTree tree;
    const std::string dir = tree.root() + "/run";
    tree.makeDirectory("/run");
    if (c.exists) std::ofstream(dir + "/pru_rtaudio.bin", std::ios::binary) << c.bytes;
    int status = finish(spawn(TARN_BOARD_FAKE, {tree.root()}, dir), 60);
    std::string out = slurp(dir + "/stdout"), err = slurp(dir + "/stderr");
    EXPECT_EQ(255, status) << out << err;
    EXPECT_NE(std::string::npos, out.find("Failed to execute PRU code from pru_rtaudio.bin\n"))
        << out;
    EXPECT_NE(std::string::npos, err.find(imageLine(dir, c.reason))) << err;
    EXPECT_EQ(kHalted, tree.uioWord(kPru0Control)) << "left halted";
    EXPECT_EQ(0u, tree.uioWord(kIram0)) << "nothing was loaded";
    EXPECT_EQ(std::string("mmc1\0", 5), tree.read("/sys/class/leds/beaglebone:green:usr3/trigger"));
  }
}

// ---- Xruns as the block loop sees them -----------------------------------------

// What the test's firmware does on purpose, on a clock of its own: the
// program's time stands still but for its sleeps (a quarter of a half each)
// and the holds and slow renders below, so every count is exact whatever the
// machine's load. A hold passes after the render has read word 1; a slow
// render's time passes before, so word 1 then shows what the firmware did
// meanwhile.
struct Script {
  const char *what;
  std::vector<std::pair<uint64_t, double>> oversleeps;  // wake-up (1-based), extra halves
  std::vector<std::pair<uint64_t, double>> holds;       // render (1-based), extra halves at its end
  std::vector<std::pair<uint64_t, double>> slow;        // render (1-based), halves it lasts
  unsigned xruns;                                       // the end-of-run line's count
  unsigned missedLines, lateLines;                      // verbose lines of each kind
};

struct ScriptedRun {
  int status = -1;
  std::string out, err;
  uint64_t handOvers = 0;
};

ScriptedRun runScripted(const Script &script) {
  ScriptedRun result;
  FakeDeviceTree tree;
  const std::string dir = tree.root() + "/run";
  tree.makeDirectory("/run");
  std::ofstream(dir + "/pru_rtaudio.bin", std::ios::binary) << std::string(16, '\x01');
  const std::string clockFile = tree.root() + "/clock";
  tree.write("/clock", std::string(4096, '\0'));

  int uio = open(tree.path("/dev/uio0").c_str(), O_RDWR);
  int clockFd = open(clockFile.c_str(), O_RDWR);
  auto *pruss = static_cast<volatile uint8_t *>(
      mmap(nullptr, FakeDeviceTree::kUioBytes, PROT_READ | PROT_WRITE, MAP_SHARED, uio, 0));
  auto *page = static_cast<uint64_t *>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, clockFd, 0));
  EXPECT_NE(MAP_FAILED, static_cast<volatile void *>(pruss));
  EXPECT_NE(MAP_FAILED, static_cast<void *>(page));
  if (pruss == MAP_FAILED || page == MAP_FAILED) return result;
  volatile uint32_t &control0 = *reinterpret_cast<volatile uint32_t *>(pruss + kPru0Control);

  setenv("TARN_BOARD_FAKE_CLOCK", clockFile.c_str(), 1);
  pid_t pid = spawn(TARN_BOARD_FAKE, {tree.root(), "-v"}, dir);
  unsetenv("TARN_BOARD_FAKE_CLOCK");
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (__atomic_load_n(const_cast<uint32_t *>(&control0), __ATOMIC_ACQUIRE) != kRunFromZero &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));

  simcape::FirmwareCore core;
  EXPECT_EQ(nullptr, core.begin(const_cast<uint8_t *>(pruss + kSharedRam),
                                const_cast<uint8_t *>(pruss + kDataRam0)));
  const uint64_t halfNs = uint64_t{core.framesPerHalf()} * 1000000000u / 44100;
  Capture line;
  core.start(line);
  uint64_t now = 0, next = halfNs, k = 0, wakes = 0, reads = 0, rendering = 0;
  bool interrupted = false;
  auto handOverDue = [&] {
    for (; next <= now; next += halfNs) core.handOver(k++, line);
  };
  deadline = Clock::now() + std::chrono::seconds(120);
  while (!core.stopRequested() && Clock::now() < deadline) {
    const uint64_t posted = __atomic_load_n(&page[0], __ATOMIC_ACQUIRE);
    if (posted == __atomic_load_n(&page[2], __ATOMIC_RELAXED)) {
      sched_yield();
      continue;
    }
    if (__atomic_load_n(&page[1], __ATOMIC_RELAXED) == 1) {
      ++wakes;
      now += halfNs / 4;
      for (const auto &late : script.oversleeps)
        if (late.first == wakes) now += static_cast<uint64_t>(late.second * halfNs);
    } else if (++reads % 2 == 0) {
      // The loop reads the clock when it sees a hand-over and when the
      // half's output is done: this is the end of render reads / 2.
      for (const auto &hold : script.holds)
        if (hold.first == reads / 2) now += static_cast<uint64_t>(hold.second * halfNs);
    } else {
      for (const auto &render : script.slow)
        if (render.first == (reads + 1) / 2)
          rendering = static_cast<uint64_t>(render.second * halfNs);
    }
    handOverDue();
    // A slow render: the loop's clock says when it saw the hand-over, and the
    // firmware goes on while it renders, before it reads word 1 again.
    const uint64_t answer = now;
    now += rendering;
    rendering = 0;
    handOverDue();
    __atomic_store_n(&page[3], answer, __ATOMIC_RELEASE);
    __atomic_store_n(&page[2], posted, __ATOMIC_RELEASE);
    if (k >= 400 && !interrupted) {
      kill(pid, SIGINT);
      interrupted = true;
    }
  }
  result.handOvers = k;
  result.status = finish(pid, 60);
  result.out = slurp(dir + "/stdout");
  result.err = slurp(dir + "/stderr");
  munmap(const_cast<uint8_t *>(pruss), FakeDeviceTree::kUioBytes);
  munmap(page, 4096);
  close(uio);
  close(clockFd);
  return result;
}

size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The board's block loop counts exactly the halves its firmware was denied:
// none in a clean run, a pair for a sleep through two hand-overs, one for a
// half whose output was done after the firmware took it, and three for a
// render held past two hand-overs (done late, and the pair missed meanwhile).
// A hand-over seen late, with no other between it and the one before (a gap
// of 1.5 to 2 halves), denies the firmware nothing. A render seen late that
// ends after the firmware moved on is late by word 1 alone, though it ends
// less than a half after its hand-over was seen.
TEST(BoardEndToEnd, BlockLoopCountsTheHalvesTheFirmwareWasDenied) {
  const Script scripts[] = {
      {"clean", {}, {}, {}, 0, 0, 0},
      {"a sleep two halves long", {{101, 2}}, {}, {}, 2, 2, 0},
      {"two of them", {{101, 2}, {301, 2}}, {}, {}, 4, 4, 0},
      {"a hand-over seen three quarters of a half late", {{101, 0.75}}, {}, {}, 0, 0, 0},
      {"a sleep four halves long", {{101, 4}}, {}, {}, 4, 4, 0},
      {"a render done a quarter of a half late", {}, {{50, 1.25}}, {}, 1, 0, 1},
      {"a render done just within its half", {}, {{50, 0.9}}, {}, 0, 0, 0},
      {"a render held past two hand-overs", {}, {{50, 2.25}}, {}, 3, 2, 1},
      {"a render of 0.6 halves seen half a half late", {{101, 0.5}}, {}, {{25, 0.6}}, 1, 0, 1},
      {"a render of 0.6 halves seen in time", {}, {}, {{25, 0.6}}, 0, 0, 0},
  };
  for (const Script &script : scripts) {
    SCOPED_TRACE(script.what);
    ScriptedRun run = runScripted(script);
    ASSERT_EQ(0, run.status) << run.out << run.err;
    EXPECT_GE(run.handOvers, 400u);
    EXPECT_EQ(script.missedLines, count(run.out, ": missed (")) << run.out;
    EXPECT_EQ(script.lateLines, count(run.out, ": late, done ")) << run.out;
    for (const auto &hold : script.holds) {
      if (hold.second > 1) {
        EXPECT_NE(std::string::npos,
                  run.out.find("xrun at half " + std::to_string(hold.first) + ": late, done "))
            << run.out;
      }
    }
    for (const auto &render : script.slow) {
      if (script.lateLines > 0) {
        EXPECT_NE(std::string::npos,
                  run.out.find("xrun at half " + std::to_string(render.first) + ": late, done "))
            << run.out;
      }
    }
    EXPECT_NE(std::string::npos, run.err.find("tarn: line output to the cape's codec\n")) << run.err;
    EXPECT_NE(std::string::npos,
              run.err.find("), " + std::to_string(script.xruns) + " xruns, 0 frames lost\n"))
        << run.err;
  }
}

// One image check for both back ends: the simulated cape's driver refuses
// what the board's refuses, with the same line and the same status.
TEST(BoardEndToEnd, BothBackEndsRefuseABadImageAlike) {
  struct Case {
    const char *what;
    bool exists;
    std::string bytes;
    const char *reason;
  } cases[] = {
      {"195 bytes", true, std::string(195, 'w'), "not whole 32-bit words: Invalid argument"},
      {"empty", true, "", "empty firmware image: Invalid argument"},
      {"one word over the instruction RAM", true, std::string(8196, 'w'),
       "larger than the instruction RAM: File too large"},
      {"missing", false, "", "No such file or directory"},
  };
  setenv("TARN_SIM_AUDIO_OUT", "null", 1);
  setenv("TARN_SIM_CLOCK", "lockstep", 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeDeviceTree tree;
    const std::string dir = tree.root() + "/run";
    tree.makeDirectory("/run");
    if (c.exists) std::ofstream(dir + "/pru_rtaudio.bin", std::ios::binary) << c.bytes;
    const std::string line = imageLine(dir, c.reason);
    for (const char *program : {TARN_BOARD_FAKE, TARN_SIM_PROGRAM}) {
      SCOPED_TRACE(program);
      std::vector<std::string> args;
      if (program == std::string(TARN_BOARD_FAKE)) args.push_back(tree.root());
      int status = finish(spawn(program, args, dir), 60);
      std::string out = slurp(dir + "/stdout"), err = slurp(dir + "/stderr");
      EXPECT_EQ(255, status) << out << err;
      EXPECT_NE(std::string::npos, err.find(line)) << err;
      EXPECT_NE(std::string::npos, out.find("Failed to execute PRU code from pru_rtaudio.bin\n"))
          << out;
    }
  }
  unsetenv("TARN_SIM_AUDIO_OUT");
  unsetenv("TARN_SIM_CLOCK");
}

}  // namespace

// The simulated cape behaves like the kernel interfaces and devices it
// stands in for: sysfs GPIO and LEDs, the I2C bus, /dev/mem, the PRU driver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/DeviceAccess.h"
#include "platform/PruProtocol.h"
#include "platform/PrussDriver.h"
#include "platform/RtServices.h"
#include "platform/sim/SimAudio.h"
#include "platform/sim/SimCape.h"
#include "platform/sim/SimFirmware.h"
#include "platform/sim/SimMatrix.h"
#include "platform/sim/SimScope.h"

namespace {

// Resets the simulated cape on both sides of each test, so faults, hooks, exported lines and open
// outputs do not carry over from one test to the next. The two helpers open, transfer once and
// close, as a program using sysfs would.
class SimCape : public testing::Test {
 protected:
  void SetUp() override { simcape_reset(); }
  void TearDown() override { simcape_reset(); }

  // Writes `data` to a sysfs file; the result and errno of the write, or of
  // the open when it fails.
  static std::pair<long, int> write(const std::string &path, const std::string &data) {
    errno = 0;
    int fd = dev_open(path.c_str(), O_WRONLY);
    if (fd < 0) return {fd, errno};
    // Sends size() bytes, so a NUL inside `data` is written and counted too. That is why callers
    // build such texts with an explicit length, as in std::string("1\0", 2).
    long r = dev_write(fd, data.data(), data.size());
    // Saved before the close, which may change errno. On success 0 is reported whatever errno
    // holds.
    int e = r < 0 ? errno : 0;
    dev_close(fd);
    return {r, e};
  }
  // Makes a single read of up to 256 bytes; a longer text would be cut there. Failures come back
  // as marker texts, so a comparison with the expected content fails and shows which call went
  // wrong.
  static std::string read(const std::string &path) {
    int fd = dev_open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<open failed>";
    char buf[256];
    ssize_t n = dev_read(fd, buf, sizeof buf);
    dev_close(fd);
    return n < 0 ? "<read failed>" : std::string(buf, static_cast<size_t>(n));
  }
};

const std::string kGpio = "/sys/class/gpio/";

TEST_F(SimCape, GpioFilesFollowTheKernelRules) {
  struct Step {
    const char *path;
    std::string data;
    long ret;
    int err;
  } steps[] = {
      {"gpio/gpio61/value", "1", -1, ENOENT},  // not exported: no directory
      {"export", "61", 2, 0},
      {"export", "61", -1, EBUSY},             // already exported
      {"gpio/gpio61/value", std::string("1\0", 2), -1, EPERM},  // still an input
      {"gpio/gpio61/direction", "sideways", -1, EINVAL},
      {"gpio/gpio61/edge", "up", -1, EINVAL},
      {"gpio/gpio61/edge", "both", 4, 0},
      {"export", "128", -1, EINVAL},           // lines 0..127 only
      {"export", "x1", -1, EINVAL},
      {"unexport", "62", -1, EINVAL},          // not exported
      {"unexport", "61", 2, 0},
      {"unexport", "61", -1, EINVAL},
  };
  for (const Step &s : steps) {
    std::string path = std::string(s.path);
    // The "gpio/" in front only marks paths inside a line's directory and is cut off:
    // "gpio/gpio61/value" becomes /sys/class/gpio/gpio61/value, while "export" is appended as it
    // is.
    path = kGpio + (path.compare(0, 5, "gpio/") == 0 ? path.substr(5) : path);
    auto r = write(path, s.data);
    EXPECT_EQ(s.ret, r.first) << path << " <- " << s.data;
    EXPECT_EQ(s.err, r.second) << path << " <- " << s.data;
  }
}

TEST_F(SimCape, ExportGivesAnInputAtZeroAndValuesReadBackWithNewline) {
  ASSERT_EQ(2, write(kGpio + "export", "48").first);
  EXPECT_EQ("in\n", read(kGpio + "gpio48/direction"));
  EXPECT_EQ("0\n", read(kGpio + "gpio48/value"));
  EXPECT_EQ("none\n", read(kGpio + "gpio48/edge"));
  // The result counts the NUL as well: three letters and the NUL make 4. The direction has to be
  // "out" before the value can be written, as a write to an input fails with EPERM.
  ASSERT_EQ(4, write(kGpio + "gpio48/direction", std::string("out\0", 4)).first);
  ASSERT_EQ(2, write(kGpio + "gpio48/value", std::string("1\0", 2)).first);
  EXPECT_EQ("1\n", read(kGpio + "gpio48/value"));
  // Looks at the simulated line directly, so the file contents are checked against the state
  // behind them and not just against each other.
  SimGpioLine l = simcape_gpio(48);
  EXPECT_TRUE(l.exported && l.output);
  EXPECT_EQ(1, l.value);
  // A descriptor keeps its position: "1", then "\n", then nothing.
  int fd = dev_open((kGpio + "gpio48/value").c_str(), O_RDONLY);
  char ch[3] = {};
  EXPECT_EQ(1, dev_read(fd, &ch[0], 1));
  EXPECT_EQ(1, dev_read(fd, &ch[1], 1));
  EXPECT_EQ(0, dev_read(fd, &ch[2], 1));
  EXPECT_EQ(std::string("1\n"), std::string(ch, 2));
  dev_close(fd);
}

TEST_F(SimCape, LedsHaveTheBoardDefaultsAndRefuseUnknownTriggers) {
  EXPECT_EQ("heartbeat", simcape_ledTrigger(0));
  EXPECT_EQ("mmc1", simcape_ledTrigger(3));
  std::string trig = "/sys/class/leds/beaglebone:green:usr3/trigger";
  // The kernel's trigger files list all triggers and put the active one in brackets, so the name
  // alone would not show that it is selected.
  EXPECT_NE(std::string::npos, read(trig).find("[mmc1]"));
  EXPECT_EQ(-1, write(trig, std::string("blink\0", 6)).first);
  // A refused write must leave the trigger as it was.
  EXPECT_EQ("mmc1", simcape_ledTrigger(3));
  EXPECT_EQ(5, write(trig, std::string("none\0", 5)).first);
  EXPECT_EQ("none", simcape_ledTrigger(3));
  EXPECT_EQ(ENOENT, write("/sys/class/leds/beaglebone:green:usr4/trigger", "none").second);
}

TEST_F(SimCape, NothingOutsideTheCapeCanBeOpened) {
  // The names are close to ones the cape does serve: another I2C bus, and the directory of a line
  // that is not exported. The host's own file of that name must not be opened either, even where
  // it exists.
  for (const char *p : {"/etc/passwd", "/dev/i2c-1", "/sys/class/gpio/gpio5", "/dev/uio0"}) {
    errno = 0;
    EXPECT_EQ(-1, dev_open(p, O_RDONLY)) << p;
    EXPECT_EQ(ENOENT, errno) << p;
  }
}

// Walks through the order a driver must keep: open the bus, select an address, then write pairs of
// register and value. Selecting and writing fail in different ways, so both results are checked.
TEST_F(SimCape, I2cCodecAnswersOnlyAtItsAddress) {
  int fd = dev_open("/dev/i2c-2", O_RDWR);
  ASSERT_GE(fd, 0);
  // Each pair is a register number and its new value: 0x80 into register 1 resets the codec, and
  // 0x14 goes into register 43.
  const unsigned char reset[2] = {1, 0x80}, write43[2] = {43, 0x14};
  EXPECT_EQ(-1, dev_write(fd, write43, 2)) << "no address selected yet";
  // I2C addresses have 7 bits, so 0x7F is the highest and 0x80 is refused when it is selected.
  EXPECT_EQ(-1, dev_ioctl(fd, DEV_I2C_SLAVE, 0x80));
  EXPECT_EQ(EINVAL, errno);
  // Selecting an address with no device behind it still succeeds, because nothing is sent yet. The
  // missing answer shows only at the write, as EREMOTEIO.
  ASSERT_EQ(0, dev_ioctl(fd, DEV_I2C_SLAVE, 0x19));
  errno = 0;
  EXPECT_EQ(-1, dev_write(fd, write43, 2));
  EXPECT_EQ(EREMOTEIO, errno);
  ASSERT_EQ(0, dev_ioctl(fd, DEV_I2C_SLAVE, 0x18));
  EXPECT_EQ(2, dev_write(fd, write43, 2));
  EXPECT_EQ(0x14, simcape_codecRegister(43));
  EXPECT_EQ(2, dev_write(fd, reset, 2));
  EXPECT_EQ(0, simcape_codecRegister(43)) << "reset clears the register file";
  EXPECT_TRUE(simcape_codecWasReset());
  EXPECT_FALSE(simcape_codecRunning());
  dev_close(fd);
}

// Sets several faults in one list and checks that each hits its own operation and leaves its
// neighbours working. The write fault in the list is not reached here, since selecting the address
// already fails.
TEST_F(SimCape, FaultsMakeTheirOperationFail) {
  ASSERT_EQ(0, simcape_configure("FAULT",
                                 "sysfs-open:/sys/class/gpio/export,i2c-address,i2c-write:2,"
                                 "devmem-map"));
  EXPECT_EQ(EACCES, write(kGpio + "export", "5").second);
  EXPECT_EQ(EINVAL, write(kGpio + "unexport", "5").second) << "only the export file is faulted";
  int fd = dev_open("/dev/i2c-2", O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(-1, dev_ioctl(fd, DEV_I2C_SLAVE, 0x18));
  dev_close(fd);
  // The fault names only the mapping, so the open must still succeed; otherwise the failure below
  // would prove nothing about dev_mmap.
  int mem = dev_open("/dev/mem", O_RDWR);
  ASSERT_GE(mem, 0);
  EXPECT_EQ(MAP_FAILED, dev_mmap(nullptr, 0x198, PROT_READ | PROT_WRITE, MAP_SHARED, mem,
                                 0x44E07000));
  dev_close(mem);
}

// The number picks out one write, counted from 1. The third write shows that the fault does not
// stay on once it has struck.
TEST_F(SimCape, NthI2cWriteFails) {
  ASSERT_EQ(0, simcape_configure("FAULT", "i2c-write:2"));
  int fd = dev_open("/dev/i2c-2", O_RDWR);
  ASSERT_EQ(0, dev_ioctl(fd, DEV_I2C_SLAVE, 0x18));
  const unsigned char w[2] = {2, 0};
  EXPECT_EQ(2, dev_write(fd, w, 2));
  EXPECT_EQ(-1, dev_write(fd, w, 2));
  EXPECT_EQ(2, dev_write(fd, w, 2));
  dev_close(fd);
}

// volatile sig_atomic_t is the type that a signal handler may write and the interrupted code may
// read.
volatile sig_atomic_t gHangUps = 0;  // SIGHUPs the test's handler caught
void countHangUp(int) { gHangUps = gHangUps + 1; }

// The set-up-step hook raises its signal once, in the calling thread, before
// the step's call returns: right after the named write and no other.
TEST_F(SimCape, SignalHookRaisesOnceRightAfterItsStep) {
  struct sigaction count {}, previous {};
  count.sa_handler = countHangUp;
  sigemptyset(&count.sa_mask);
  // Installed before the hook is set, because the default action of SIGHUP ends the process. The
  // earlier action is kept and put back after the last write.
  ASSERT_EQ(0, sigaction(SIGHUP, &count, &previous));
  gHangUps = 0;
  ASSERT_EQ(0, simcape_configure("SIGNAL_AT", "HUP@i2c-write:2"));
  int fd = dev_open("/dev/i2c-2", O_RDWR);
  ASSERT_EQ(0, dev_ioctl(fd, DEV_I2C_SLAVE, 0x18));
  const unsigned char w[2] = {2, 0};
  // Copies the counter straight after each write. The handler has run before dev_write returns,
  // which gives 0, 1, 1; a signal delivered later could leave the second value at 0.
  int seen[3];
  for (int &n : seen) {
    dev_write(fd, w, 2);
    n = gHangUps;
  }
  dev_close(fd);
  sigaction(SIGHUP, &previous, nullptr);
  EXPECT_EQ(0, seen[0]);
  EXPECT_EQ(1, seen[1]);
  EXPECT_EQ(1, seen[2]) << "the hook fires once";
}

// Every write number named applies, in one list or in several settings.
TEST_F(SimCape, EveryNamedI2cWriteFails) {
  ASSERT_EQ(0, simcape_configure("FAULT", "i2c-write:2,i2c-write:4"));
  ASSERT_EQ(0, simcape_configure("FAULT", "i2c-write:5"));
  int fd = dev_open("/dev/i2c-2", O_RDWR);
  ASSERT_EQ(0, dev_ioctl(fd, DEV_I2C_SLAVE, 0x18));
  const unsigned char w[2] = {2, 0};
  std::string results;
  for (int i = 1; i <= 6; i++) results += dev_write(fd, w, 2) == 2 ? "ok " : "fail ";
  // The second setting adds to the first and does not replace it: writes 2 and 4 fail from the
  // first, 5 from the second, and 1, 3 and 6 go through.
  EXPECT_EQ(results, "ok fail ok fail fail ok ");
  dev_close(fd);
}

TEST_F(SimCape, UnusableSettingsAreRefusedWithTheVariableNamed) {
  // Names are given without their TARN_SIM_ prefix, which the messages do carry. Some values look
  // usable at first: strtod would accept "0x1" and "nan", and the list of nine levels has one more
  // than the eight accepted below.
  struct Case {
    const char *name;
    const char *value;
  } bad[] = {
      {"CLOCK", "fast"},
      {"STOP_AFTER", "0"},
      {"STOP_AFTER", "2s"},
      {"STOP_AFTER", "-1"},
      {"REPORT", "yes"},
      {"FAULT", "gpio-melt"},
      {"FAULT", "i2c-write:0"},
      {"FAULT", "i2c-write:x"},
      {"FAULT", "pru-open,"},
      {"AUDIO_OUT", "speaker"},
      {"AUDIO_OUT", "wav:"},
      {"AUDIO_OUT", "null,,null"},
      {"AUDIO_IN", "mic"},
      {"TRACE", "/nonexistent-dir/trace.jsonl"},
      {"SIGNAL_AT", "TERM"},
      {"SIGNAL_AT", "KILL@pru-open"},
      {"SIGNAL_AT", "INT@i2c-write:0"},
      {"SIGNAL_AT", "INT@gpio-melt"},
      {"MATRIX_IN", "knob"},
      {"MATRIX_IN", "1.5"},
      {"MATRIX_IN", "-0.1"},
      {"MATRIX_IN", "0.5,"},
      {"MATRIX_IN", ",0.5"},
      {"MATRIX_IN", "0x1"},
      {"MATRIX_IN", "nan"},
      {"MATRIX_IN", "0,0,0,0,0,0,0,0,0"},
      {"MATRIX_IN", "wav:"},
      {"MATRIX_IN", "wav:/nonexistent-dir/knobs.wav"},
  };
  for (const Case &c : bad) {
    testing::internal::CaptureStderr();
    EXPECT_NE(0, simcape_configure(c.name, c.value)) << c.name << "=" << c.value;
    std::string err = testing::internal::GetCapturedStderr();
    // The variable's name must stand at the very start of the message, and the message must be
    // exactly one line.
    EXPECT_EQ(0u, err.find(std::string("TARN_SIM_") + c.name)) << err;
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
  }
  // The accepted values guard against a parser that passes the checks above by refusing
  // everything.
  for (const Case &c : {Case{"CLOCK", "lockstep"}, Case{"STOP_AFTER", "0.25"}, Case{"REPORT", "1"},
                        Case{"AUDIO_OUT", "null"}, Case{"FAULT", "pru-open,devmem-open,i2c-open"},
                        Case{"SIGNAL_AT", "SIGTERM@i2c-write:3"}, Case{"MATRIX_IN", "0.5"},
                        Case{"MATRIX_IN", "0,1,0.25,0,0,0,0,1"}})
    EXPECT_EQ(0, simcape_configure(c.name, c.value)) << c.name << "=" << c.value;
}

// A 16-bit PCM WAV file of `channels` interleaved channels at rateHz.
void writeWav(const std::string &path, int channels, int rateHz, const std::vector<int16_t> &s) {
  // Writes the lowest byte first whatever the host's byte order, as WAV requires: 22050 is 0x5622
  // and becomes 22 56 00 00.
  auto u32 = [](std::string &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [](std::string &b, uint32_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
  };
  const uint32_t data = static_cast<uint32_t>(s.size() * 2);
  std::string b = "RIFF";
  // The RIFF size counts what follows its own field: 4 bytes of "WAVE", 24 of format chunk and 8
  // of data header make 36, plus the samples. Six samples are 12 bytes, so the field holds 48 and
  // the file has 56 bytes.
  u32(b, 36 + data);
  b += "WAVEfmt ";
  u32(b, 16);
  u16(b, 1);
  u16(b, static_cast<uint32_t>(channels));
  u32(b, static_cast<uint32_t>(rateHz));
  // Bytes per second, then bytes per frame: 3 channels at 22050 Hz give 132300 and 6.
  u32(b, static_cast<uint32_t>(rateHz * channels * 2));
  u16(b, static_cast<uint32_t>(channels * 2));
  u16(b, 16);
  b += "data";
  u32(b, data);
  // The cast keeps the two's complement bits, so -100 is stored as 9C FF.
  for (int16_t v : s) u16(b, static_cast<uint16_t>(v));
  // The temporary stream is closed at the end of this statement, so the file is complete when the
  // function returns.
  std::ofstream(path, std::ios::binary) << b;
}

// The matrix inputs read what TARN_SIM_MATRIX_IN gives: levels per channel
// (rounded to the nearest sample, the channels beyond read 0), or a WAV
// file's frames, offset binary (its -1 is 0 and its 0 is half scale), looped,
// its channels beyond the matrix's left out. A file not at a matrix rate,
// or with more channels than the matrix, is refused.
TEST_F(SimCape, MatrixInputsReadTheLevelsOrTheFile) {
  // Fills the half with a marker value first, so an input that the call leaves unwritten shows up
  // as 0xDEAD instead of a plausible 0.
  auto half = [](uint32_t channels, uint32_t frames) {
    std::vector<uint16_t> h(channels * frames, 0xDEAD);
    simcape::matrix_fillInput(h.data(), channels, frames);
    return h;
  };
  EXPECT_EQ(half(4, 2), std::vector<uint16_t>(8, 0)) << "nothing set: every input reads 0";
  ASSERT_EQ(0, simcape_configure("MATRIX_IN", "0.5,1,0.25"));
  // Full scale is 65535: 0.5 gives 32767.5, rounded to 32768, and 0.25 gives 16383.75, rounded to
  // 16384. The fourth channel has no level and reads 0, and both frames are the same.
  EXPECT_EQ(half(4, 2), (std::vector<uint16_t>{32768, 65535, 16384, 0, 32768, 65535, 16384, 0}));
  EXPECT_EQ(half(2, 1), (std::vector<uint16_t>{32768, 65535}));
  // The remaining checks need WAV support, so a build without it ends the test here.
  if (!simcape::sinkKindAvailable("wav")) return;
  char dir[] = "/tmp/matrix-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string knobs = std::string(dir) + "/knobs.wav";
  // Each sample is raised by 32768: -32768 becomes 0, 0 becomes 32768, 32767 becomes 65535, 100
  // becomes 32868, -100 becomes 32668 and 1 becomes 32769.
  writeWav(knobs, 3, 22050, {-32768, 0, 32767, 100, -100, 1});  // two frames of 3 channels
  ASSERT_EQ(0, simcape_configure("MATRIX_IN", ("wav:" + knobs).c_str()));
  // Asks for three frames of a file that has two, so the third is the first one again. The file's
  // three channels leave the fourth input at 0.
  EXPECT_EQ(half(4, 3), (std::vector<uint16_t>{0, 32768, 65535, 0, 32868, 32668, 32769, 0, 0, 32768,
                                               65535, 0}));
  // The position is kept between calls: after three frames the file's second frame is next. With
  // two channels its third sample, 1, is dropped.
  EXPECT_EQ(half(2, 1), (std::vector<uint16_t>{32868, 32668})) << "the loop goes on";
  struct {
    int channels, rate;
  } refused[] = {{2, 48000}, {9, 22050}};
  for (const auto &r : refused) {
    writeWav(knobs, r.channels, r.rate, std::vector<int16_t>(r.channels, 0));
    testing::internal::CaptureStderr();
    EXPECT_NE(0, simcape_configure("MATRIX_IN", ("wav:" + knobs).c_str())) << r.channels;
    EXPECT_EQ(0u, testing::internal::GetCapturedStderr().find("TARN_SIM_MATRIX_IN: "));
  }
  unlink(knobs.c_str());
  rmdir(dir);
}

// The trace records the matrix outputs as they change: the first frame and
// every frame that differs from the one before, numbered from the run's
// first frame.
TEST_F(SimCape, TraceRecordsMatrixOutputsWhenTheyChange) {
  char path[] = "/tmp/matrix-trace-XXXXXX";
  int tfd = mkstemp(path);
  ASSERT_GE(tfd, 0);
  // mkstemp serves only to reserve a unique name; the simulator opens the path itself.
  close(tfd);
  ASSERT_EQ(0, simcape_configure("TRACE", path));
  // Comes after the trace is set, so that the begin record is in the file too.
  simcape::matrix_begin(2, 44100.0);
  // Three halves of two frames of two channels. Frames 0 to 2 are all {0,0}, so only frame 0 is
  // recorded; frame 3 changes to {7,65535}, frame 4 repeats it across the border between halves,
  // and frame 5 changes to {7,1}.
  const std::vector<uint16_t> halves[] = {{0, 0, 0, 0}, {0, 0, 7, 65535}, {7, 65535, 7, 1}};
  for (const auto &h : halves) simcape::matrix_takeOutput(h.data(), 2, 2);
  simcape::matrix_drain();
  simcape_finish();
  std::ifstream in(path);
  std::string line, lines;
  // Keeps only the matrix records, because simcape_finish adds records of its own to the trace.
  while (std::getline(in, line))
    if (line.find("\"dev\":\"matrix\"") != std::string::npos) lines += line + "\n";
  unlink(path);
  EXPECT_EQ(lines,
            "{\"dev\":\"matrix\",\"op\":\"begin\",\"channels\":2,\"rate_hz\":44100,"
            "\"source\":\"none\"}\n"
            "{\"dev\":\"matrix\",\"op\":\"out\",\"frame\":0,\"values\":[0,0]}\n"
            "{\"dev\":\"matrix\",\"op\":\"out\",\"frame\":3,\"values\":[7,65535]}\n"
            "{\"dev\":\"matrix\",\"op\":\"out\",\"frame\":5,\"values\":[7,1]}\n");
}

// A comma starts a new sink only before a sink kind: device names and paths
// may hold commas.
TEST_F(SimCape, SinkListsKeepCommasInsideNames) {
  if (simcape::sinkKindAvailable("wav")) {
    char dir[] = "/tmp/sinks-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    // In the first list "b.wav" is no sink kind, so its comma belongs to the name. The second
    // splits into three sinks, the last with two commas in its path. In the third, "null.wav"
    // begins like a kind but is not one, so it stays part of the path.
    for (const std::string &list :
         {"wav:" + d + "/a,b.wav", "wav:" + d + "/x.wav,null,wav:" + d + "/y,z,w.wav",
          "null,wav:" + d + "/n,null.wav"}) {
      SCOPED_TRACE(list);
      ASSERT_EQ(0, simcape_configure("AUDIO_OUT", list.c_str()));
      EXPECT_EQ(simcape::sinks_describe(), list);
    }
    simcape_reset();
    // Nothing was played, so these files exist just because their sinks were set up. A list split
    // at the wrong comma would have made a file of another name, and one of these would be
    // missing.
    for (const char *f : {"/a,b.wav", "/x.wav", "/y,z,w.wav", "/n,null.wav"}) {
      EXPECT_EQ(0, access((d + f).c_str(), F_OK)) << f;
      unlink((d + f).c_str());
    }
    rmdir(dir);
  }
  if (simcape::sinkKindAvailable("alsa")) {
    // No such card here: the whole name reaches the device layer.
    testing::internal::CaptureStderr();
    EXPECT_NE(0, simcape_configure("AUDIO_OUT", "alsa:hw:97,0"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0u, err.find("TARN_SIM_AUDIO_OUT: cannot open ALSA device hw:97,0: ")) << err;
  }
}

TEST_F(SimCape, TraceShowsBytesWithNulEscaped) {
  char path[] = "/tmp/hw-trace-XXXXXX";
  int tfd = mkstemp(path);
  ASSERT_GE(tfd, 0);
  close(tfd);
  ASSERT_EQ(0, simcape_configure("TRACE", path));
  write(kGpio + "export", "26");
  write(kGpio + "gpio26/direction", std::string("out\0", 4));
  write(kGpio + "gpio7/value", "1");
  // Writes the closing summary and state records that are checked below, so it must come before
  // the file is read.
  simcape_finish();
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string t = ss.str();
  unlink(path);
  EXPECT_NE(std::string::npos,
            t.find("{\"dev\":\"sysfs\",\"op\":\"write\",\"path\":\"/sys/class/gpio/export\","
                   "\"data\":\"26\",\"ret\":2}"))
      << t;
  EXPECT_NE(std::string::npos, t.find("\"data\":\"out\\u0000\",\"ret\":4")) << t;
  EXPECT_NE(std::string::npos,
            t.find("\"op\":\"open\",\"path\":\"/sys/class/gpio/gpio7/value\"")) << t;
  EXPECT_NE(std::string::npos, t.find("\"op\":\"summary\"")) << t;
  EXPECT_NE(std::string::npos, t.find("\"op\":\"state\",\"exported\":[26]")) << t;
}

// The cape thread's step in real time, held for three halves after it read
// its time (0: not in it, 1: held, 2: done).
std::atomic<int> sCapeStepHeld{0};
// The exchange from 0 to 1 succeeds once, so only the first step is held; later steps find 1 or 2
// and return at once. The hold of 1100 us is just longer than three halves of 362.8 us, which take
// 1088.4 us.
void holdCapeStep() {
  int idle = 0;
  if (!sCapeStepHeld.compare_exchange_strong(idle, 1)) return;
  std::this_thread::sleep_for(std::chrono::microseconds(1100));
  sCapeStepHeld.store(2);
}

// While the cape thread is held with an old time in hand, a task wakes from its sleep. The wake
// must bring the firmware up to the present by itself, without waiting for that thread's step to
// end.
TEST_F(SimCape, TaskWakingDuringTheCapeThreadsStepSeesEveryHalfDueByThen) {
  // Static storage starts out zeroed, so the word that enables the matrix stays 0 and only the
  // period has to be set.
  alignas(8) static uint8_t shared[kPruSharedRamBytes];
  alignas(8) static uint8_t dataRam[kPruDataRamBytes];
  auto *words = reinterpret_cast<uint32_t *>(shared);
  words[kPruWordFrames] = 8;  // no matrix: 16 frames, 362.8 us halves
  const double halfNs = pru_audioFramesPerHalf(false, 0, 8) * 1e9 / simcape::kSampleRate;
  sCapeStepHeld.store(0);
  // Set before the firmware starts, so that the first step cannot slip past the hook.
  simcape::firmware_setCapeStepHook(holdCapeStep);
  simcape::firmware_start(0, shared, dataRam);
  const uint64_t running = simcape::nowNs();  // the firmware's clock started before
  // Nothing wakes the firmware but the cape thread until it is in its step,
  // which it takes once the program has not slept for two halves.
  for (int i = 0; i < 2000 && sCapeStepHeld.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Only noted here and asserted after the halt: a failing ASSERT returns at once and would leave
  // the firmware running on with the hook in place.
  const bool entered = sCapeStepHeld.load() != 0;
  // Read before the sleep, so the halves counted as due are those that had fallen due before the
  // task went to sleep.
  const uint64_t before = simcape::nowNs();
  rt_task_sleep(1000);
  uint64_t halves;
  uint32_t word;
  // The count and the word are two separate reads, and a half may be handed over between them.
  // Reading the count again and repeating on a change yields a pair that belongs together.
  do {
    halves = simcape::firmware_halves();
    word = pru_loadHalfWord(words);
  } while (halves != simcape::firmware_halves());
  // Used in the failure message only: on a slow machine the hold may be over before the task
  // wakes.
  const bool heldThroughWake = sCapeStepHeld.load() == 1;
  simcape::firmware_halt();
  simcape::firmware_setCapeStepHook(nullptr);
  ASSERT_TRUE(entered);
  // One half of slack for the rounding of the firmware's clock.
  const auto due = static_cast<uint64_t>(static_cast<double>(before - running) / halfNs);
  EXPECT_GE(halves + 1, due) << "cape step still held after the wake: " << heldThroughWake;
  // Handing over half 0 moves the firmware to half 1, so the word is 1 after an odd count and 0
  // after an even one: 3 halves give 1, 4 give 0.
  EXPECT_EQ(halves % 2 == 1 ? 1u : 0u, word) << halves << " halves handed over";
}

// ---- PRU driver -------------------------------------------------------------

class SimPru : public SimCape {
 protected:
  void SetUp() override {
    SimCape::SetUp();
    ASSERT_EQ(0, chdir(TARN_TEST_IMAGE_DIR));
  }
  // Returns the path of a new temporary file, which the caller must remove. Empty `bytes` still
  // leave a file behind, so an empty image can be told from a missing one.
  static std::string makeFile(const std::string &bytes) {
    char path[] = "/tmp/hw-image-XXXXXX";
    int fd = mkstemp(path);
    if (!bytes.empty()) {
      // The `::` is needed: the fixture's own static write takes a path and hides the system call.
      EXPECT_EQ(static_cast<ssize_t>(bytes.size()), ::write(fd, bytes.data(), bytes.size()));
    }
    close(fd);
    return path;
  }
};

TEST_F(SimPru, MemoriesMapOnlyWhenOpen) {
  void *p = nullptr;
  // The memory's id is valid here, so the refusal is due only to the driver not being open.
  EXPECT_NE(0, prussdrv_map_prumem(PRUSS_SHARED_DATARAM, &p));
  prussdrv_init();
  ASSERT_EQ(0, prussdrv_open(0));
  void *shared = nullptr, *d0 = nullptr, *d1 = nullptr;
  EXPECT_EQ(0, prussdrv_map_prumem(PRUSS_SHARED_DATARAM, &shared));
  EXPECT_EQ(0, prussdrv_map_prumem(PRUSS_PRU0_DATARAM, &d0));
  EXPECT_EQ(0, prussdrv_map_prumem(PRUSS_PRU1_DATARAM, &d1));
  ASSERT_TRUE(shared && d0 && d1);
  // The whole of each memory is usable.
  static_cast<volatile uint8_t *>(shared)[PRUSS_SHARED_DATARAM_BYTES - 1] = 1;
  static_cast<volatile uint8_t *>(d1)[PRUSS_DATARAM_BYTES - 1] = 1;
  // With the driver open, only the unknown id is left as a reason to refuse.
  EXPECT_NE(0, prussdrv_map_prumem(2, &p));
  prussdrv_exit();
}

TEST_F(SimPru, InterruptRecordIsChecked) {
  prussdrv_init();
  ASSERT_EQ(0, prussdrv_open(0));
  PrussIntcInit r;
  // Sets each byte to 0xFF, so the list entries not filled in below read as -1, not as event or
  // channel 0.
  memset(&r, -1, sizeof r);
  const int8_t ev[] = {17, 18, 19, 20, 21, 22};
  // Pairs of event and channel. The channels then go to the host of the same number, and the mask
  // 0xF enables hosts 0 to 3.
  const int8_t map[][2] = {{17, 1}, {18, 0}, {19, 2}, {20, 3}, {21, 0}, {22, 1}};
  for (int i = 0; i < 6; ++i) {
    r.sysevtsEnabled[i] = ev[i];
    r.sysevtToChannel[i][0] = map[i][0];
    r.sysevtToChannel[i][1] = map[i][1];
  }
  for (int8_t i = 0; i < 4; ++i) r.channelToHost[i][0] = r.channelToHost[i][1] = i;
  r.hostEnableMask = 0xF;
  EXPECT_EQ(0, prussdrv_pruintc_init(&r));
  // Index 2 holds event 19, which moves from channel 2 to 3. The rest of the record is the one
  // just accepted, so the refusal can only come from this entry.
  r.sysevtToChannel[2][1] = 3;  // PRU 0's event on the wrong channel
  EXPECT_EQ(-1, prussdrv_pruintc_init(&r));
  prussdrv_exit();
}

TEST_F(SimPru, FirmwareImageMustExistBeOursAndFit) {
  // The first line is what marks an image as acceptable; the same line with a 2 is refused. These
  // 25 bytes are subtracted when the padding is made, so 8168 more give 8193 bytes and 8167 give
  // 8192.
  std::string good = "TARN-PRU-FIRMWARE 1\nbody\n";
  struct Case {
    std::string file;
    int ret;
  } cases[] = {
      {"/nonexistent/pru_rtaudio.bin", -1},
      {makeFile(""), -1},
      {makeFile("\x7f" "ELF not a PRU image"), -1},
      {makeFile("TARN-PRU-FIRMWARE 2\n"), -1},
      {makeFile(good + std::string(8192 - good.size() + 1, 'x')), -1},  // one byte over 8 KB
      {makeFile(good + std::string(8192 - good.size(), 'x')), 0},       // exactly 8 KB
      {"pru_rtaudio.bin", 0},  // the build's image, relative to the working directory
  };
  for (const Case &c : cases) {
    // Every case opens and closes the driver itself, so none can find firmware that an earlier one
    // left running.
    prussdrv_init();
    ASSERT_EQ(0, prussdrv_open(0));
    void *shared = nullptr;
    prussdrv_map_prumem(PRUSS_SHARED_DATARAM, &shared);
    // Must be written before the program is started: the firmware reads its layout when it begins
    // and refuses a period of 0, so even a good image would fail to run.
    static_cast<volatile uint32_t *>(shared)[2] = 8;  // a period the firmware accepts
    EXPECT_EQ(c.ret, prussdrv_exec_program(0, c.file.c_str())) << c.file;
    // A refused image must not leave the firmware running, and an accepted one must really have
    // started it.
    EXPECT_EQ(c.ret == 0, simcape_firmwareRunning()) << c.file;
    prussdrv_pru_disable(0);
    prussdrv_exit();
    // Removes only the files that makeFile created; the build's image has a relative name and is
    // kept.
    if (c.file[0] == '/' && c.file.compare(0, 5, "/tmp/") == 0) unlink(c.file.c_str());
  }
}

TEST_F(SimPru, OpenFaultFailsTheOpen) {
  // Set before the driver is initialised, so the fault is already in place when the open comes.
  ASSERT_EQ(0, simcape_configure("FAULT", "pru-open"));
  prussdrv_init();
  EXPECT_NE(0, prussdrv_open(0));
}

}  // namespace

// The uio PRU driver against a fake device tree: after each operation the
// interrupt controller, the PRU control registers and the instruction RAM
// hold exactly the expected words; the regions map at their offsets; a
// missing, short or unreadable node fails with the system's errno.
//
// Every address below is written out from the PRU-ICSS local map (offsets in
// map 0) and the interrupt controller's register map, not taken from the
// driver's constants, so that a wrong offset in the driver fails here:
//   data RAM 0x00000 / 0x02000, shared RAM 0x10000, INTC 0x20000,
//   PRU control 0x22000 / 0x24000, instruction RAM 0x34000 / 0x38000 (8 KB);
//   INTC + GER 0x010, SICR 0x024, HIEISR 0x034, SECR0 0x280, ESR0 0x300,
//   ECR0 0x380, CMR0 0x400, HMR0 0x800, SIPR0 0xD00, SITR0 0xD80, HIER 0x1500.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/PrussDriver.h"
#include "platform/board/BoardDevices.h"
#include "tests/board/FakeDeviceTree.h"

namespace {

constexpr uint32_t kIramBytes = 8192;  // instruction RAM of one PRU

// The engine's record: events 17-22 to channels, channels 0-3 to hosts 0-3.
PrussIntcInit engineRecord() {
  PrussIntcInit r;
  std::memset(&r, -1, sizeof r);
  const int8_t events[] = {17, 18, 19, 20, 21, 22};
  const int8_t toChannel[][2] = {{17, 1}, {18, 0}, {19, 2}, {20, 3}, {21, 0}, {22, 1}};
  for (int i = 0; i < 6; ++i) {
    r.sysevtsEnabled[i] = events[i];
    r.sysevtToChannel[i][0] = toChannel[i][0];
    r.sysevtToChannel[i][1] = toChannel[i][1];
  }
  for (int8_t ch = 0; ch < 4; ++ch) {
    r.channelToHost[ch][0] = ch;
    r.channelToHost[ch][1] = ch;
  }
  r.hostEnableMask = 0xF;
  return r;
}

class BoardPruss : public testing::Test {
 protected:
  FakeDeviceTree tree;
  std::string imageDir;  // where the test's firmware images go
  void SetUp() override {
    board_setDeviceRoot(tree.root().c_str());
    prussdrv_init();
    imageDir = tree.root() + "/images";
    tree.makeDirectory("/images");
  }
  void TearDown() override {
    prussdrv_exit();
    board_setDeviceRoot("");
  }
  std::string image(const std::string &name, const std::string &bytes) {
    std::ofstream(imageDir + "/" + name, std::ios::binary) << bytes;
    return imageDir + "/" + name;
  }
  // Every word of [begin, end) of map 0 that is not zero, from one read.
  std::map<uint32_t, uint32_t> nonZeroWords(uint32_t begin, uint32_t end) const {
    std::string bytes = tree.read("/dev/uio0");
    std::map<uint32_t, uint32_t> m;
    for (uint32_t at = begin; at + 4 <= end && at + 4 <= bytes.size(); at += 4) {
      uint32_t w;
      std::memcpy(&w, bytes.data() + at, 4);
      if (w) m[at] = w;
    }
    return m;
  }
};

TEST_F(BoardPruss, RegionsMapAtTheirOffsets) {
  ASSERT_EQ(0, prussdrv_open(0));
  EXPECT_TRUE(nonZeroWords(0, FakeDeviceTree::kUioBytes).empty()) << "opening writes nothing";
  struct Case {
    unsigned region;
    uint32_t offset;
  } cases[] = {{PRUSS_PRU0_DATARAM, 0x00000},
               {PRUSS_PRU1_DATARAM, 0x02000},
               {PRUSS_SHARED_DATARAM, 0x10000}};
  uint32_t mark = 0x1234;
  for (const Case &c : cases) {
    void *p = nullptr;
    ASSERT_EQ(0, prussdrv_map_prumem(c.region, &p));
    volatile uint32_t *w = static_cast<volatile uint32_t *>(p);
    w[0] = mark;
    w[1] = ~mark;
    ++mark;
  }
  const std::map<uint32_t, uint32_t> want = {{0x00000, 0x1234}, {0x00004, ~0x1234u},
                                             {0x02000, 0x1235}, {0x02004, ~0x1235u},
                                             {0x10000, 0x1236}, {0x10004, ~0x1236u}};
  EXPECT_EQ(want, nonZeroWords(0, FakeDeviceTree::kUioBytes));
  void *p = nullptr;
  errno = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, prussdrv_map_prumem(2, &p));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ("PRU driver: map PRU memory: region 2: Invalid argument\n",
            testing::internal::GetCapturedStderr());
}

TEST_F(BoardPruss, InterruptControllerHoldsTheEnginesRecord) {
  ASSERT_EQ(0, prussdrv_open(0));
  PrussIntcInit r = engineRecord();
  ASSERT_EQ(0, prussdrv_pruintc_init(&r));
  const std::map<uint32_t, uint32_t> want = {
      {0x20010, 1},           // GER
      {0x20280, 0x007E0000},  // SECR0: events 17-22 cleared
      {0x20300, 0x007E0000},  // ESR0: and enabled
      {0x20380, 0xFFFFFFFF},  // ECR0, ECR1: whatever a previous run enabled is disabled first
      {0x20384, 0xFFFFFFFF},  // (events 32-63)
      {0x20410, 0x02000100},  // CMR4: 17 -> 1, 18 -> 0, 19 -> 2
      {0x20414, 0x00010003},  // CMR5: 20 -> 3, 21 -> 0, 22 -> 1
      {0x20800, 0x03020100},  // HMR0: channel n -> host n
      {0x20D00, 0xFFFFFFFF},  // SIPR0, SIPR1: active high; SITR0, SITR1 stay 0
      {0x20D04, 0xFFFFFFFF},  // (events 32-63)
      {0x21500, 0xF},         // HIER
  };
  EXPECT_EQ(want, nonZeroWords(0, FakeDeviceTree::kUioBytes));

  // Clearing the PRU 0 event clears it and enables its host interrupt 2 again.
  ASSERT_EQ(0, prussdrv_pru_clear_event(PRU0_ARM_EVENT));
  std::map<uint32_t, uint32_t> cleared = want;
  cleared[0x20024] = 19;  // SICR
  cleared[0x20034] = 2;   // HIEISR
  EXPECT_EQ(cleared, nonZeroWords(0, FakeDeviceTree::kUioBytes));
}

// A record with an entry out of range in any of its three lists is refused
// before a register is written.
TEST_F(BoardPruss, RecordsOutOfRangeLeaveTheControllerUnprogrammed) {
  ASSERT_EQ(0, prussdrv_open(0));
  const char *eventOrChannel = "event or channel out of range";
  const char *channelOrHost = "channel or host out of range";
  struct Case {
    const char *what;
    std::function<void(PrussIntcInit &)> spoil;
    const char *reason;
  } cases[] = {
      {"enabled event 64", [](PrussIntcInit &r) { r.sysevtsEnabled[5] = 64; },
       "enabled event out of range"},
      {"enabled event 100", [](PrussIntcInit &r) { r.sysevtsEnabled[0] = 100; },
       "enabled event out of range"},
      {"mapped event 64", [](PrussIntcInit &r) { r.sysevtToChannel[2][0] = 64; }, eventOrChannel},
      {"event to channel 10", [](PrussIntcInit &r) { r.sysevtToChannel[2][1] = 10; },
       eventOrChannel},
      {"channel 10 to a host", [](PrussIntcInit &r) { r.channelToHost[1][0] = 10; }, channelOrHost},
      {"channel to host 10", [](PrussIntcInit &r) { r.channelToHost[1][1] = 10; }, channelOrHost},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PrussIntcInit r = engineRecord();
    c.spoil(r);
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(-1, prussdrv_pruintc_init(&r));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(std::string("PRU driver: interrupt controller: ") + c.reason + ": Invalid argument\n",
              testing::internal::GetCapturedStderr());
    EXPECT_TRUE(nonZeroWords(0, FakeDeviceTree::kUioBytes).empty()) << "nothing was written";
  }
}

TEST_F(BoardPruss, ImageGoesIntoTheChosenPrusInstructionRamAndRunsFromWordZero) {
  ASSERT_EQ(0, prussdrv_open(0));
  const std::string words("\x01\x02\x03\x04\xAA\xBB\xCC\xDD\x00\x00\x00\x80", 12);
  for (int pru : {0, 1}) {
    SCOPED_TRACE(pru);
    const uint32_t iram = pru ? 0x38000 : 0x34000, control = pru ? 0x24000 : 0x22000;
    ASSERT_EQ(0, prussdrv_exec_program(pru, image("fw.bin", words).c_str()));
    const std::map<uint32_t, uint32_t> loaded = {
        {iram, 0x04030201}, {iram + 4, 0xDDCCBBAA}, {iram + 8, 0x80000000}};
    EXPECT_EQ(loaded, nonZeroWords(iram, iram + kIramBytes));
    EXPECT_EQ(0x00000002u, tree.uioWord(control)) << "EN set, in reset, counter reset value 0";
    ASSERT_EQ(0, prussdrv_pru_disable(static_cast<unsigned>(pru)));
    EXPECT_EQ(0x00000001u, tree.uioWord(control)) << "halted, out of reset";
  }
  EXPECT_EQ(0u, tree.uioWord(0x22004)) << "nothing else in the control registers";
  const std::map<uint32_t, uint32_t> rest = nonZeroWords(0, FakeDeviceTree::kUioBytes);
  for (const auto &w : rest) {
    const bool inIram = (w.first >= 0x34000 && w.first < 0x34000 + kIramBytes) ||
                        (w.first >= 0x38000 && w.first < 0x38000 + kIramBytes);
    EXPECT_TRUE(inIram || w.first == 0x22000 || w.first == 0x24000)
        << "word at 0x" << std::hex << w.first;
  }
}

TEST_F(BoardPruss, MissingShortOrUnreadableNodesFailWithTheSystemsErrno) {
  const std::string map = "/sys/class/uio/uio0/maps/map0/";
  const std::string tooLarge =
      "size: map 0 larger than the process can map: " + std::string(strerror(EOVERFLOW)) + "\n";
  using Tree = const FakeDeviceTree &;
  struct Case {
    const char *what;
    std::function<void(Tree)> damage;
    int err;
    std::string message;
  } cases[] = {
      {"no uio device", [](Tree t) { t.remove("/dev/uio0"); }, ENOENT,
       "PRU driver: /dev/uio0: No such file or directory\n"},
      {"uio device is a directory", [](Tree t) { t.makeDirectory("/dev/uio0"); }, EISDIR,
       "PRU driver: /dev/uio0: Is a directory\n"},
      {"uio device shorter than map 0", [](Tree t) { t.truncate("/dev/uio0", 0x20000); }, EINVAL,
       "PRU driver: /dev/uio0: shorter than map 0: Invalid argument\n"},
      {"no map size", [&](Tree t) { t.remove(map + "size"); }, ENOENT,
       "PRU driver: " + map + "size: No such file or directory\n"},
      {"empty map size", [&](Tree t) { t.write(map + "size", ""); }, EINVAL,
       "PRU driver: " + map + "size: Invalid argument\n"},
      {"map size unreadable", [&](Tree t) { t.makeDirectory(map + "size"); }, EISDIR,
       "PRU driver: " + map + "size: Is a directory\n"},
      {"map 0 too small", [&](Tree t) { t.write(map + "size", "0x00010000\n"); }, EINVAL,
       "PRU driver: " + map + "size: map 0 smaller than the PRU subsystem: Invalid argument\n"},
      {"map 0 larger than any process",
       [&](Tree t) { t.write(map + "size", "0xFFFFFFFFFFFFFFFF\n"); }, EOVERFLOW,
       "PRU driver: " + map + tooLarge},
      // 4 GB does not fit a 32-bit size_t; a 64-bit process gets as far as the
      // node, which is shorter.
      {"map 0 of 4 GB", [&](Tree t) { t.write(map + "size", "0x100000000\n"); },
       sizeof(size_t) == 4 ? EOVERFLOW : EINVAL,
       sizeof(size_t) == 4 ? "PRU driver: " + map + tooLarge
                           : "PRU driver: /dev/uio0: shorter than map 0: Invalid argument\n"},
      {"no map address", [&](Tree t) { t.remove(map + "addr"); }, ENOENT,
       "PRU driver: " + map + "addr: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FakeDeviceTree damaged;
    board_setDeviceRoot(damaged.root().c_str());
    c.damage(damaged);
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(-1, prussdrv_open(0));
    int e = errno;
    EXPECT_EQ(c.err, e) << strerror(e);
    EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
    void *p = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, prussdrv_map_prumem(PRUSS_SHARED_DATARAM, &p)) << "nothing is open";
    testing::internal::GetCapturedStderr();
  }
  board_setDeviceRoot(tree.root().c_str());
}

// Runs prussdrv_exec_program; should it block on a FIFO, a writer opens and
// closes the FIFO after a few seconds, so that the call returns (and the test
// fails on its result) instead of hanging.
int execProgramUnblocked(const std::string &path) {
  std::atomic<bool> done{false};
  std::thread unblock([&] {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done.load()) return;
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  });
  int r = prussdrv_exec_program(0, path.c_str());
  int e = errno;
  done.store(true);
  unblock.join();
  errno = e;
  return r;
}

TEST_F(BoardPruss, BadImagesLeaveThePruAlone) {
  ASSERT_EQ(0, prussdrv_open(0));
  enum Kind { kMissing, kFile, kFifo, kDirectory };
  struct Case {
    const char *what;
    Kind kind;
    std::string bytes;  // of a kFile
    int err;
    const char *reason;
  } cases[] = {
      {"missing", kMissing, "", ENOENT, "No such file or directory"},
      {"empty", kFile, "", EINVAL, "empty firmware image: Invalid argument"},
      {"not whole words", kFile, "123456", EINVAL, "not whole 32-bit words: Invalid argument"},
      {"larger than the instruction RAM", kFile, std::string(kIramBytes + 4, 'x'), EFBIG,
       "larger than the instruction RAM: File too large"},
      {"a FIFO with no writer", kFifo, "", EINVAL, "not a regular file: Invalid argument"},
      {"a directory", kDirectory, "", EISDIR, "not a regular file: Is a directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = imageDir + "/absent.bin";
    if (c.kind == kFile) path = image("bad.bin", c.bytes);
    if (c.kind == kFifo) {
      path = imageDir + "/fifo.bin";
      ASSERT_EQ(0, mkfifo(path.c_str(), 0600)) << strerror(errno);
    }
    if (c.kind == kDirectory) {
      path = imageDir + "/dir.bin";
      tree.makeDirectory("/images/dir.bin");
    }
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(-1, execProgramUnblocked(path));
    EXPECT_EQ(c.err, errno);
    EXPECT_EQ("PRU driver: " + path + ": " + c.reason + "\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(0u, tree.uioWord(0x22000)) << "not halted, not started";
    EXPECT_TRUE(nonZeroWords(0x34000, 0x34000 + kIramBytes).empty());
  }
  // The whole instruction RAM is a valid image.
  EXPECT_EQ(0,
            prussdrv_exec_program(0, image("full.bin", std::string(kIramBytes, '\x11')).c_str()));
  EXPECT_EQ(kIramBytes / 4, nonZeroWords(0x34000, 0x34000 + kIramBytes).size());
}

TEST_F(BoardPruss, WaitReadsTheInterruptCountAndExitReleasesTheMap) {
  ASSERT_EQ(0, prussdrv_open(0));
  EXPECT_EQ(0, prussdrv_pru_wait_event(0));  // a regular file answers at once
  EXPECT_EQ(0, prussdrv_exit());
  void *p = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, prussdrv_map_prumem(PRUSS_SHARED_DATARAM, &p));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(-1, prussdrv_pru_disable(0));
  testing::internal::GetCapturedStderr();
}

}  // namespace

// The uio PRU driver against a fake device tree: after each operation the
// interrupt controller, the PRU control registers and the instruction RAM
// hold exactly the expected words; the regions map at their offsets; a
// missing, short or unreadable node fails with the system's errno.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/PrussDriver.h"
#include "platform/board/BoardDevices.h"
#include "platform/board/BoardPruss.h"
#include "tests/board/FakeDeviceTree.h"

using namespace pruss;

namespace {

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
  } cases[] = {{PRUSS_PRU0_DATARAM, kDataRam0},
               {PRUSS_PRU1_DATARAM, kDataRam1},
               {PRUSS_SHARED_DATARAM, kSharedRam}};
  uint32_t mark = 0x1234;
  for (const Case &c : cases) {
    void *p = nullptr;
    ASSERT_EQ(0, prussdrv_map_prumem(c.region, &p));
    volatile uint32_t *w = static_cast<volatile uint32_t *>(p);
    w[0] = mark;
    w[1] = ~mark;
    ++mark;
  }
  const std::map<uint32_t, uint32_t> want = {
      {kDataRam0, 0x1234}, {kDataRam0 + 4, ~0x1234u}, {kDataRam1, 0x1235},
      {kDataRam1 + 4, ~0x1235u}, {kSharedRam, 0x1236}, {kSharedRam + 4, ~0x1236u}};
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
      {kIntc + kGer, 1},
      {kIntc + kSecr0, 0x007E0000},  // events 17-22
      {kIntc + kEsr0, 0x007E0000},
      {kIntc + kCmr0 + 4 * 4, 0x02000100},  // 17 -> 1, 18 -> 0, 19 -> 2
      {kIntc + kCmr0 + 4 * 5, 0x00010003},  // 20 -> 3, 21 -> 0, 22 -> 1
      {kIntc + kHmr0, 0x03020100},          // channel n -> host n
      {kIntc + kSipr0, 0xFFFFFFFF},
      {kIntc + kSipr0 + 4, 0xFFFFFFFF},
      {kIntc + kHier, 0xF},
  };
  EXPECT_EQ(want, nonZeroWords(0, FakeDeviceTree::kUioBytes));

  // Clearing the PRU 0 event clears it and enables its host interrupt 2 again.
  ASSERT_EQ(0, prussdrv_pru_clear_event(PRU0_ARM_EVENT));
  std::map<uint32_t, uint32_t> cleared = want;
  cleared[kIntc + kSicr] = 19;
  cleared[kIntc + kHieisr] = 2;
  EXPECT_EQ(cleared, nonZeroWords(0, FakeDeviceTree::kUioBytes));
}

TEST_F(BoardPruss, ImageGoesIntoTheChosenPrusInstructionRamAndRunsFromWordZero) {
  ASSERT_EQ(0, prussdrv_open(0));
  const std::string words("\x01\x02\x03\x04\xAA\xBB\xCC\xDD\x00\x00\x00\x80", 12);
  for (int pru : {0, 1}) {
    SCOPED_TRACE(pru);
    const uint32_t iram = pru ? kIram1 : kIram0, control = pru ? kPruControl1 : kPruControl0;
    ASSERT_EQ(0, prussdrv_exec_program(pru, image("fw.bin", words).c_str()));
    const std::map<uint32_t, uint32_t> loaded = {
        {iram, 0x04030201}, {iram + 4, 0xDDCCBBAA}, {iram + 8, 0x80000000}};
    EXPECT_EQ(loaded, nonZeroWords(iram, iram + kIramBytes));
    EXPECT_EQ(kControlRunFromZero, tree.uioWord(control));
    EXPECT_EQ(0x00000002u, tree.uioWord(control)) << "EN set, in reset, counter reset value 0";
    ASSERT_EQ(0, prussdrv_pru_disable(static_cast<unsigned>(pru)));
    EXPECT_EQ(0x00000001u, tree.uioWord(control)) << "halted, out of reset";
  }
  EXPECT_EQ(0u, tree.uioWord(kPruControl0 + 4)) << "nothing else in the control registers";
}

TEST_F(BoardPruss, MissingShortOrUnreadableNodesFailWithTheSystemsErrno) {
  const std::string map = "/sys/class/uio/uio0/maps/map0/";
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

TEST_F(BoardPruss, BadImagesLeaveThePruAlone) {
  ASSERT_EQ(0, prussdrv_open(0));
  struct Case {
    const char *what;
    std::string bytes;  // empty name: no file at all
    bool exists;
    int err;
    const char *reason;
  } cases[] = {
      {"missing", "", false, ENOENT, "No such file or directory"},
      {"empty", "", true, EINVAL, "empty firmware image: Invalid argument"},
      {"not whole words", "123456", true, EINVAL, "not whole 32-bit words: Invalid argument"},
      {"larger than the instruction RAM", std::string(kIramBytes + 4, 'x'), true, EFBIG,
       "larger than the instruction RAM: File too large"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = imageDir + "/absent.bin";
    if (c.exists) path = image("bad.bin", c.bytes);
    testing::internal::CaptureStderr();
    errno = 0;
    EXPECT_EQ(-1, prussdrv_exec_program(0, path.c_str()));
    EXPECT_EQ(c.err, errno);
    EXPECT_EQ("PRU driver: " + path + ": " + c.reason + "\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(0u, tree.uioWord(kPruControl0)) << "not halted, not started";
    EXPECT_TRUE(nonZeroWords(kIram0, kIram0 + kIramBytes).empty());
  }
  // The whole instruction RAM is a valid image.
  EXPECT_EQ(0,
            prussdrv_exec_program(0, image("full.bin", std::string(kIramBytes, '\x11')).c_str()));
  EXPECT_EQ(kIramBytes / 4, nonZeroWords(kIram0, kIram0 + kIramBytes).size());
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

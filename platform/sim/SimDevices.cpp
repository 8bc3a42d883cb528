// Device-access layer, simulated back end: sysfs GPIO and LED files, the
// I2C bus device and "/dev/mem", all served by the simulated cape with the
// kernel's results and errno values. No real device is ever opened.
#include "platform/sim/SimDevices.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/DeviceAccess.h"
#include "platform/sim/SimCodec.h"
#include "platform/sim/SimFirmware.h"
#include "platform/sim/SimScope.h"
#include "platform/sim/SimSignal.h"
#include "platform/sim/SimTrace.h"

using namespace simcape;

namespace {

struct GpioLine {
  bool exported;      // directory present
  bool output;        // direction out
  int value;          // 0 / 1
  // The longest accepted text, "falling", has 7 letters, so 8 bytes hold it with its NUL.
  char edge[8];       // edge text
};

// None marks a closed slot of the descriptor table, which allocFd may hand out again.
enum class FdKind { None, Sysfs, I2c, DevMem };

// The path is kept rather than a resolved target, because dev_read and dev_write resolve it anew
// on each call and so notice a line that was unexported after the open.
struct OpenFile {
  FdKind kind;        // what the descriptor refers to
  std::string path;   // path given to open
  int accmode;        // O_RDONLY / O_WRONLY / O_RDWR
  // Moves forward with each read and is never rewound, so a fresh look at an attribute needs a new
  // open.
  size_t offset;      // read position (sysfs)
  int bus;            // I2C bus number
  int address;        // selected I2C address, -1 before I2C_SLAVE
};

// The devices. `lock` guards every field.
struct Devices {
  // Not recursive: the helpers that take a Devices reference expect the caller to hold it and must
  // not call the dev_ or devices_ functions.
  std::mutex lock;
  DeviceFaults faults;               // injected failures
  GpioLine gpio[kGpioLines];         // line state
  std::string led[kLeds];            // current trigger per LED
  std::vector<OpenFile> files;       // descriptor table (fd = kFdBase + index)
  std::vector<SimWrite> writes;      // every write, for tests
  // Counts failed attempts too, since the injected faults name a write by this number, starting at
  // 1.
  long i2cWrites = 0;                // register writes attempted on the codec bus
  bool ampOn = false;                // amplifier follows the mute line
};

// The caller holds the lock, except during first creation, when no other thread can reach the
// object yet. Clearing the table makes every open descriptor invalid, so later calls on one fail
// with EBADF until its number is handed out again.
void resetLocked(Devices &c) {
  c.faults = DeviceFaults{};
  for (GpioLine &l : c.gpio) {
    l.exported = false;
    l.output = false;
    l.value = 0;
    snprintf(l.edge, sizeof l.edge, "none");
  }
  // Each default must also stand in kLedTriggers, or reading the trigger file would show no entry
  // in brackets.
  static const char *const kDefaultTriggers[kLeds] = {"heartbeat", "mmc0", "cpu0", "mmc1"};
  for (unsigned i = 0; i < kLeds; ++i) c.led[i] = kDefaultTriggers[i];
  c.files.clear();
  c.writes.clear();
  c.i2cWrites = 0;
  c.ampOn = false;
}

// Created in power-on state on first use; lives until exit, like the other
// parts of the cape.
Devices &devices() {
  // The language runs this initialiser once even when threads race for it, so nobody sees a
  // half-reset object and no lock is needed here.
  static Devices *d = [] {
    Devices *p = new Devices;
    resetLocked(*p);
    return p;
  }();
  return *d;
}

// The first slot is descriptor 1000 and the fourth is 1003. A small number such as 2 gives a
// negative index, which lookup rejects.
constexpr int kFdBase = 1000;  // simulated descriptors start here

// Serves both as the list shown on a read, in this order, and as the set of names a write may
// select.
const char *const kLedTriggers[] = {"none",   "timer",  "oneshot",    "heartbeat", "backlight",
                                    "gpio",   "cpu0",   "default-on", "transient", "mmc0",
                                    "mmc1",   "usb-gadget", "usb-host"};

// For the trace only. An errno value without a case here is traced as "E?", so a newly used code
// needs its own entry.
const char *errnoName(int e) {
  switch (e) {
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    case EBUSY: return "EBUSY";
    case EINVAL: return "EINVAL";
    case EPERM: return "EPERM";
    case EIO: return "EIO";
    case EBADF: return "EBADF";
    case ENODEV: return "ENODEV";
    case ENOTTY: return "ENOTTY";
    case EREMOTEIO: return "EREMOTEIO";
    default: return "E?";
  }
}

enum class SysfsFile { Export, Unexport, Direction, Value, Edge, Trigger };

// For Export and Unexport the index is a plain 0, because the line number arrives in the written
// text instead.
struct SysfsTarget {
  SysfsFile file;  // which attribute
  unsigned index;  // GPIO line or LED number
};

// Strict decimal number filling the whole text.
bool parseUnsigned(const char *s, unsigned *out) {
  // strtoul itself would accept leading blanks, a sign or an empty text, so the first character
  // must be a digit.
  if (*s < '0' || *s > '9') return false;
  char *end = nullptr;
  errno = 0;
  unsigned long v = strtoul(s, &end, 10);
  // Overflow shows only in errno, which is why it is cleared before the call. "60x" fails because
  // parsing stops at the x, and the upper bound keeps the cast to unsigned lossless.
  if (*end != '\0' || errno != 0 || v > 100000) return false;
  *out = static_cast<unsigned>(v);
  return true;
}

// Resolves a sysfs path; false (ENOENT) when no such file exists now.
bool resolveSysfs(Devices &c, const std::string &path, SysfsTarget *t) {
  static const std::string gpioDir = "/sys/class/gpio/";
  static const std::string ledDir = "/sys/class/leds/beaglebone:green:usr";
  if (path == gpioDir + "export") {
    *t = {SysfsFile::Export, 0};
    return true;
  }
  if (path == gpioDir + "unexport") {
    *t = {SysfsFile::Unexport, 0};
    return true;
  }
  if (path.compare(0, gpioDir.size() + 4, gpioDir + "gpio") == 0) {
    std::string rest = path.substr(gpioDir.size() + 4);
    size_t slash = rest.find('/');
    if (slash == std::string::npos) return false;
    unsigned line;
    if (!parseUnsigned(rest.substr(0, slash).c_str(), &line) || line >= kGpioLines) return false;
    // The directory exists only while the line is exported. The same path therefore gives ENOENT
    // in dev_open, but ENODEV on a descriptor opened before the unexport.
    if (!c.gpio[line].exported) return false;
    std::string attr = rest.substr(slash + 1);
    if (attr == "direction") *t = {SysfsFile::Direction, line};
    else if (attr == "value") *t = {SysfsFile::Value, line};
    else if (attr == "edge") *t = {SysfsFile::Edge, line};
    else return false;
    return true;
  }
  // The LED number follows the prefix directly: a rest of "0/trigger" means LED 0. No other LED
  // attribute is served.
  if (path.compare(0, ledDir.size(), ledDir) == 0) {
    std::string rest = path.substr(ledDir.size());
    size_t slash = rest.find('/');
    unsigned led;
    if (slash == std::string::npos || !parseUnsigned(rest.substr(0, slash).c_str(), &led) ||
        led >= kLeds || rest.substr(slash + 1) != "trigger")
      return false;
    *t = {SysfsFile::Trigger, led};
    return true;
  }
  return false;
}

// Lines below 32 can also change through the mapped register block, so their level is asked of the
// scope instead of the local copy.
int lineValue(Devices &c, unsigned line) {
  if (line < 32) return scope_lineValue(line);
  return c.gpio[line].value;
}

// Set the direction before calling this: the amplifier state is worked out from the output flag as
// it stands now.
void setLineValue(Devices &c, unsigned line, int v) {
  c.gpio[line].value = v;
  if (line < 32) scope_setLineValue(line, v);
  if (line == kAmpMuteLine) {
    bool on = c.gpio[line].output && v;
    // Only a change is traced, so writing the same level twice gives one amplifier line at most.
    if (on != c.ampOn) {
      c.ampOn = on;
      traceLine("\"dev\":\"sim\",\"op\":\"amplifier\",\"on\":%s", on ? "true" : "false");
    }
  }
}

// The pointer goes into the vector, so it holds only while the lock is held and until allocFd next
// adds a slot.
OpenFile *lookup(Devices &c, int fd) {
  int i = fd - kFdBase;
  if (i < 0 || i >= static_cast<int>(c.files.size()) || c.files[i].kind == FdKind::None)
    return nullptr;
  return &c.files[i];
}

// Call it last, after tracing and signal steps, so that nothing they do can overwrite the errno
// the program reads.
int fail(int e) {
  errno = e;
  return -1;
}

// Text the kernel would show for a sysfs attribute.
std::string sysfsContent(Devices &c, const SysfsTarget &t) {
  switch (t.file) {
    case SysfsFile::Value: return lineValue(c, t.index) ? "1\n" : "0\n";
    case SysfsFile::Direction: return c.gpio[t.index].output ? "out\n" : "in\n";
    case SysfsFile::Edge: return std::string(c.gpio[t.index].edge) + "\n";
    case SysfsFile::Trigger: {
      std::string s;
      for (const char *name : kLedTriggers) {
        if (!s.empty()) s += ' ';
        // The current trigger stands in brackets, as in "none timer oneshot [heartbeat] backlight"
        // and so on.
        s += c.led[t.index] == name ? std::string("[") + name + "]" : std::string(name);
      }
      return s + "\n";
    }
    // Export and Unexport open only as O_WRONLY, so dev_read turns them away before it gets here.
    default: return "";
  }
}

// Applies a write to a sysfs attribute; 0 or an errno value.
int sysfsStore(Devices &c, const SysfsTarget &t, const char *buf, size_t n) {
  // The kernel hands the attribute a NUL-terminated copy; a trailing
  // newline is accepted.
  std::string text(buf, strnlen(buf, n));
  // Just one newline is dropped: "1\n" becomes "1", while "1\n\n" keeps a newline and fails the
  // checks below.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  unsigned line;
  switch (t.file) {
    case SysfsFile::Export:
      if (!parseUnsigned(text.c_str(), &line) || line >= kGpioLines) return EINVAL;
      if (c.gpio[line].exported) return EBUSY;
      c.gpio[line].exported = true;
      // Cleared before setLineValue, so that exporting the mute line afresh also turns the
      // amplifier off.
      c.gpio[line].output = false;
      snprintf(c.gpio[line].edge, sizeof c.gpio[line].edge, "none");
      setLineValue(c, line, 0);
      return 0;
    case SysfsFile::Unexport:
      if (!parseUnsigned(text.c_str(), &line) || line >= kGpioLines) return EINVAL;
      if (!c.gpio[line].exported) return EINVAL;
      // Only the directory goes away. Direction, edge and level are left as they are, and the next
      // export resets them.
      c.gpio[line].exported = false;
      return 0;
    case SysfsFile::Direction: {
      GpioLine &g = c.gpio[t.index];
      // dev_write has already resolved the path, which takes an exported line, so this check
      // matters only to a caller that skips that step.
      if (!g.exported) return ENODEV;
      if (text == "in") {
        g.output = false;
      } else if (text == "out" || text == "low") {
        // The direction comes first, so that setLineValue judges the amplifier by the new one.
        // "out" starts at level 0 just like "low".
        g.output = true;
        setLineValue(c, t.index, 0);
      } else if (text == "high") {
        g.output = true;
        setLineValue(c, t.index, 1);
      } else {
        return EINVAL;
      }
      // Needed for "in", which changes the direction without touching the level. Storing the
      // present level again recomputes the amplifier state and switches it off, as the line is no
      // longer an output.
      if (t.index == kAmpMuteLine) setLineValue(c, t.index, lineValue(c, t.index));
      return 0;
    }
    case SysfsFile::Value: {
      GpioLine &g = c.gpio[t.index];
      if (!g.exported) return ENODEV;
      if (!g.output) return EPERM;
      char *end = nullptr;
      // Base 0 also takes hexadecimal and octal, and any non-zero number counts as 1: "0x10" sets
      // the line high.
      long v = strtol(text.c_str(), &end, 0);
      // An empty text would also leave end at the NUL, so it needs its own test.
      if (text.empty() || *end != '\0') return EINVAL;
      setLineValue(c, t.index, v != 0);
      return 0;
    }
    case SysfsFile::Edge: {
      GpioLine &g = c.gpio[t.index];
      if (!g.exported) return ENODEV;
      if (text != "none" && text != "rising" && text != "falling" && text != "both") return EINVAL;
      snprintf(g.edge, sizeof g.edge, "%s", text.c_str());
      return 0;
    }
    case SysfsFile::Trigger:
      // An unknown name leaves the present trigger in place and ends in EINVAL.
      for (const char *name : kLedTriggers) {
        if (text == name) {
          c.led[t.index] = name;
          return 0;
        }
      }
      return EINVAL;
  }
  return EINVAL;
}

bool inList(const std::vector<std::string> &list, const std::string &s) {
  for (const std::string &x : list)
    if (x == s) return true;
  return false;
}

// Takes the lowest free slot before growing the table. After opening 1000 and 1001 and closing
// 1000, the next open returns 1000 again, so a stale descriptor may come to mean another file.
int allocFd(Devices &c, const OpenFile &f) {
  for (size_t i = 0; i < c.files.size(); ++i) {
    if (c.files[i].kind == FdKind::None) {
      c.files[i] = f;
      return kFdBase + static_cast<int>(i);
    }
  }
  c.files.push_back(f);
  return kFdBase + static_cast<int>(c.files.size() - 1);
}

}  // namespace

int dev_open(const char *path, int flags) {
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  // A null path becomes an empty one, matches no device and ends in ENOENT.
  std::string p(path ? path : "");
  int acc = flags & O_ACCMODE;
  // The kind stays None until the checks pass. Address -1 matches no device, so an I2C write
  // before an address is selected fails.
  OpenFile f{FdKind::None, p, acc, 0, 0, -1};
  if (p.compare(0, 5, "/sys/") == 0) {
    SysfsTarget t;
    int e = 0;
    // An injected fault is tested first and gives EACCES even for a path that does not exist. The
    // target is read only after resolveSysfs has filled it in.
    if (inList(c.faults.sysfsOpen, p)) e = EACCES;
    else if (!resolveSysfs(c, p, &t)) e = ENOENT;
    else if ((t.file == SysfsFile::Export || t.file == SysfsFile::Unexport) && acc != O_WRONLY)
      e = EACCES;
    // Only failed sysfs opens are traced here, whereas the I2C and memory devices trace both
    // results.
    if (e) {
      traceLine("\"dev\":\"sysfs\",\"op\":\"open\",\"path\":\"%s\",\"flags\":%d,\"ret\":-1,"
                "\"errno\":\"%s\"",
                jsonBytes(p.data(), p.size()).c_str(), flags, errnoName(e));
      return fail(e);
    }
    f.kind = FdKind::Sysfs;
    return allocFd(c, f);
  }
  if (p.compare(0, 9, "/dev/i2c-") == 0) {
    unsigned bus;
    int e = 0;
    // Only the codec's bus exists, so "/dev/i2c-1" gives ENOENT.
    if (!parseUnsigned(p.c_str() + 9, &bus) || bus != kCodecBus) e = ENOENT;
    else if (c.faults.i2cOpen) e = EACCES;
    int fd = -1;
    if (!e) {
      f.kind = FdKind::I2c;
      f.bus = static_cast<int>(bus);
      fd = allocFd(c, f);
    }
    traceLine("\"dev\":\"i2c\",\"op\":\"open\",\"path\":\"%s\",\"ret\":%d%s%s%s",
              jsonBytes(p.data(), p.size()).c_str(), fd, e ? ",\"errno\":\"" : "",
              e ? errnoName(e) : "", e ? "\"" : "");
    // Runs after a failed open as well. errno is set afterwards, in the return.
    signal_stepDone("i2c-open");
    return e ? fail(e) : fd;
  }
  if (p == "/dev/mem") {
    int e = c.faults.devmemOpen ? EACCES : 0;
    int fd = -1;
    if (!e) {
      f.kind = FdKind::DevMem;
      fd = allocFd(c, f);
    }
    traceLine("\"dev\":\"sim\",\"op\":\"open\",\"path\":\"/dev/mem\",\"ret\":%d%s%s%s", fd,
              e ? ",\"errno\":\"" : "", e ? errnoName(e) : "", e ? "\"" : "");
    signal_stepDone("devmem-open");
    return e ? fail(e) : fd;
  }
  return fail(ENOENT);
}

ssize_t dev_read(int fd, void *buf, size_t count) {
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  OpenFile *f = lookup(c, fd);
  if (!f || f->accmode == O_WRONLY) return fail(EBADF);
  if (f->kind != FdKind::Sysfs) return fail(f->kind == FdKind::I2c ? EOPNOTSUPP : EINVAL);
  SysfsTarget t;
  std::string content;
  if (resolveSysfs(c, f->path, &t)) {
    scope_poll();
    content = sysfsContent(c, t);
  } else {
    traceLine("\"dev\":\"sysfs\",\"op\":\"read\",\"path\":\"%s\",\"data\":\"\",\"ret\":-1",
              jsonBytes(f->path.data(), f->path.size()).c_str());
    return fail(ENODEV);
  }
  // The text can shrink between reads. After reading the 8 bytes of "falling\n", an edge set to
  // "none\n" has 5, and 5 - 8 would wrap round, so an offset at or past the end reads as end of
  // file.
  size_t n = f->offset >= content.size() ? 0 : std::min(count, content.size() - f->offset);
  memcpy(buf, content.data() + f->offset, n);
  f->offset += n;
  traceLine("\"dev\":\"sysfs\",\"op\":\"read\",\"path\":\"%s\",\"data\":\"%s\",\"ret\":%zu",
            jsonBytes(f->path.data(), f->path.size()).c_str(), jsonBytes(buf, n).c_str(), n);
  return static_cast<ssize_t>(n);
}

ssize_t dev_write(int fd, const void *buf, size_t count) {
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  OpenFile *f = lookup(c, fd);
  if (!f || f->accmode == O_RDONLY) return fail(EBADF);
  const char *bytes = static_cast<const char *>(buf);
  if (f->kind == FdKind::Sysfs) {
    int e = 0;
    SysfsTarget t;
    // The fault comes before the store, so a write made to fail leaves the line or LED unchanged.
    if (inList(c.faults.sysfsWrite, f->path)) e = EIO;
    else if (!resolveSysfs(c, f->path, &t)) e = ENODEV;
    else e = sysfsStore(c, t, bytes, count);
    long ret = e ? -1 : static_cast<long>(count);
    // Failed writes are recorded as well, with ret -1.
    c.writes.push_back(SimWrite{f->path, std::string(bytes, count), ret});
    traceLine("\"dev\":\"sysfs\",\"op\":\"write\",\"path\":\"%s\",\"data\":\"%s\",\"ret\":%ld%s%s%s",
              jsonBytes(f->path.data(), f->path.size()).c_str(), jsonBytes(bytes, count).c_str(),
              ret, e ? ",\"errno\":\"" : "", e ? errnoName(e) : "", e ? "\"" : "");
    // The check avoids building the step name when no signal is armed.
    if (signal_armed()) signal_stepDone("sysfs-write:" + f->path);
    return e ? fail(e) : static_cast<ssize_t>(count);
  }
  if (f->kind == FdKind::I2c) {
    // Returns before the count goes up. The code below reads the first byte, so it needs at least
    // one.
    if (count == 0) return 0;
    // Counted before the fault test, so fault number 3 hits the third attempt whether or not the
    // first two succeeded.
    ++c.i2cWrites;
    int e = 0;
    if (std::find(c.faults.i2cWrites.begin(), c.faults.i2cWrites.end(), c.i2cWrites) !=
        c.faults.i2cWrites.end())
      e = EREMOTEIO;
    else if (f->address != static_cast<int>(kCodecAddress)) e = EREMOTEIO;  // nobody answers
    long ret = e ? -1 : static_cast<long>(count);
    // The first byte is the register number and the rest go to consecutive registers: bytes 43, 0,
    // 10 store 0 in register 43 and 10 in register 44. A lone register byte succeeds and stores
    // nothing, and codec_write ignores numbers from 128 up.
    if (!e)
      for (size_t i = 1; i < count; ++i)
        codec_write(static_cast<uint8_t>(bytes[0]) + static_cast<unsigned>(i - 1),
                   static_cast<uint8_t>(bytes[i]));
    c.writes.push_back(SimWrite{f->path, std::string(bytes, count), ret});
    // Shows the first value only; the full bytes of a longer write are in the recorded writes.
    traceLine("\"dev\":\"i2c\",\"op\":\"write\",\"bus\":%d,\"addr\":%d,\"n\":%ld,\"reg\":%u,"
              "\"value\":%u,\"ret\":%ld%s%s%s",
              f->bus, f->address, c.i2cWrites, static_cast<uint8_t>(bytes[0]),
              count > 1 ? static_cast<uint8_t>(bytes[1]) : 0u, ret, e ? ",\"errno\":\"" : "",
              e ? errnoName(e) : "", e ? "\"" : "");
    if (signal_armed()) signal_stepDone("i2c-write:" + std::to_string(c.i2cWrites));
    return e ? fail(e) : static_cast<ssize_t>(count);
  }
  return fail(EINVAL);
}

int dev_close(int fd) {
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  OpenFile *f = lookup(c, fd);
  if (!f) return fail(EBADF);
  // Frees the slot and nothing else: exported lines, LED triggers and a register mapping obtained
  // through it stay.
  f->kind = FdKind::None;
  return 0;
}

int dev_ioctl(int fd, unsigned long request, unsigned long arg) {
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  OpenFile *f = lookup(c, fd);
  if (!f) return fail(EBADF);
  // Selecting the slave address is the one request served.
  if (f->kind != FdKind::I2c || request != DEV_I2C_SLAVE) return fail(ENOTTY);
  int e = 0;
  // 7-bit addresses end at 0x7F, which is 127. An address with no device behind it is accepted
  // here and fails only at the first write, and a refused request keeps the address selected
  // before.
  if (arg > 0x7F) e = EINVAL;
  else if (c.faults.i2cAddress) e = EBUSY;
  else f->address = static_cast<int>(arg);
  traceLine("\"dev\":\"i2c\",\"op\":\"address\",\"bus\":%d,\"addr\":%lu,\"ret\":%d%s%s%s", f->bus,
            arg, e ? -1 : 0, e ? ",\"errno\":\"" : "", e ? errnoName(e) : "", e ? "\"" : "");
  signal_stepDone("i2c-address");
  return e ? fail(e) : 0;
}

void *dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  (void)addr;
  (void)prot;
  (void)flags;
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  OpenFile *f = lookup(c, fd);
  uint32_t *gpio0 = scope_registers();
  int e = 0;
  // The null test must come first, as the next one reads through the pointer.
  if (!f) e = EBADF;
  else if (f->kind != FdKind::DevMem) e = ENODEV;
  else if (c.faults.devmemMap) e = EPERM;
  else if (static_cast<uint64_t>(offset) != kGpio0Base || length == 0 || length > kGpio0Bytes ||
           !gpio0)
    e = EINVAL;  // only the GPIO0 block is simulated
  traceLine("\"dev\":\"sim\",\"op\":\"mmap\",\"path\":\"/dev/mem\",\"offset\":%lld,\"length\":%zu,"
            "\"ret\":%d%s%s%s",
            static_cast<long long>(offset), length, e ? -1 : 0, e ? ",\"errno\":\"" : "",
            e ? errnoName(e) : "", e ? "\"" : "");
  signal_stepDone("devmem-map");
  // mmap reports failure as MAP_FAILED rather than -1, so fail cannot be used here.
  if (e) {
    errno = e;
    return MAP_FAILED;
  }
  scope_setMapped();
  // Each successful call returns the same block, so two mappings share their registers.
  return gpio0;
}

void dev_storeRegister(volatile uint32_t *reg, uint32_t value) {
  // A half finished: the firmware first does what it would have done by
  // then, so that the program sees word 1 as the hardware would show it.
  if (const uint64_t fell = scope_store(reg, value)) firmware_programFinishedHalf(fell);
}

int dev_munmap(void *addr, size_t length) {
  (void)length;
  // Accepts only the address dev_mmap gave out. The separate null test covers the case where the
  // scope has no block, when null would otherwise compare equal.
  if (addr != scope_registers() || addr == nullptr) return fail(EINVAL);
  return 0;  // the register block stays with the cape
}

namespace simcape {

// Covers only the state held in Devices; line levels kept by the scope and the codec's registers
// are not touched here.
void devices_reset() {
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  resetLocked(c);
}

// Merges instead of replacing: lists grow and a flag once set stays set, so several settings add
// up until devices_reset clears them.
void devices_addFaults(const DeviceFaults &f) {
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  c.faults.sysfsOpen.insert(c.faults.sysfsOpen.end(), f.sysfsOpen.begin(), f.sysfsOpen.end());
  c.faults.sysfsWrite.insert(c.faults.sysfsWrite.end(), f.sysfsWrite.begin(), f.sysfsWrite.end());
  c.faults.i2cOpen = c.faults.i2cOpen || f.i2cOpen;
  c.faults.i2cAddress = c.faults.i2cAddress || f.i2cAddress;
  c.faults.i2cWrites.insert(c.faults.i2cWrites.end(), f.i2cWrites.begin(), f.i2cWrites.end());
  c.faults.devmemOpen = c.faults.devmemOpen || f.devmemOpen;
  c.faults.devmemMap = c.faults.devmemMap || f.devmemMap;
}

SimGpioLine devices_gpio(unsigned line) {
  scope_poll();
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  // This is also the answer for a line number out of range.
  SimGpioLine l{false, false, 0, "none"};
  if (line >= kGpioLines) return l;
  const GpioLine &s = c.gpio[line];
  l.exported = s.exported;
  l.output = s.output;
  l.value = lineValue(c, line);
  l.edge = s.edge;
  return l;
}

std::string devices_led(unsigned led) {
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  return led < kLeds ? c.led[led] : std::string();
}

std::vector<SimWrite> devices_writes() {
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  return c.writes;
}

std::string devices_exportedList() {
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  std::string exported;
  for (unsigned i = 0; i < kGpioLines; ++i)
    if (c.gpio[i].exported) exported += (exported.empty() ? "" : ",") + std::to_string(i);
  return exported;
}

// Builds JSON members without the enclosing braces, such as "usr0":"heartbeat","usr1":"mmc0".
// Trigger names come only from the fixed lists above, so they need no escaping.
std::string devices_ledMembers() {
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  std::string leds;
  for (unsigned i = 0; i < kLeds; ++i)
    leds += (i ? ",\"usr" : "\"usr") + std::to_string(i) + "\":\"" + c.led[i] + "\"";
  return leds;
}

bool devices_ampOn() {
  Devices &c = devices();
  std::lock_guard<std::mutex> g(c.lock);
  return c.ampOn;
}

}  // namespace simcape

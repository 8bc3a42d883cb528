// Fake device tree on regular files.
#include "tests/board/FakeDeviceTree.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Builds a throwaway directory of regular files that stand in for device and sysfs nodes, so a
// program can open, map and write them without the board. The constructor creates the whole layout
// and the destructor deletes it; in between, tests read back what was written or damage single
// nodes. Failures to create or resize a file throw, while removals ignore their errors.
void makeDirs(const std::string &dir) {
  std::string at;
  std::stringstream parts(dir);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    at += "/" + part;
    mkdir(at.c_str(), 0755);
  }
}

// Existing content is discarded. A nonzero size then sets the length, and the part beyond the data
// reads as zeros without being written out. Failed mkdir calls in makeDirs go unreported, so a
// missing parent shows up here as a failed open.
void makeFile(const std::string &path, const std::string &data, uint64_t size = 0) {
  makeDirs(path.substr(0, path.rfind('/')));
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  if (!data.empty() && ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
    throw std::runtime_error("cannot write " + path);
  if (size && ftruncate(fd, static_cast<off_t>(size)) != 0)
    throw std::runtime_error("cannot size " + path);
  close(fd);
}

int removeOne(const char *p, const struct stat *, int, struct FTW *) {
  return ::remove(p);
}

}  // namespace

FakeDeviceTree::FakeDeviceTree() {
  const char *tmp = getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarn-devtree-XXXXXX";
  // mkdtemp replaces the X's in place, so the root is copied from tmpl only afterwards.
  if (!mkdtemp(&tmpl[0])) throw std::runtime_error("mkdtemp failed");
  rootDir = tmpl;
  makeFile(path("/sys/class/gpio/export"), "");
  makeFile(path("/sys/class/gpio/unexport"), "");
  for (unsigned pin : kPins)
    for (const char *attr : {"direction", "value", "edge"})
      makeFile(path("/sys/class/gpio/gpio" + std::to_string(pin) + "/" + attr), "");
  for (int led = 0; led < 4; ++led)
    makeFile(path("/sys/class/leds/beaglebone:green:usr" + std::to_string(led) + "/trigger"), "");
  makeFile(path("/dev/i2c-2"), "");
  makeFile(path("/dev/mem"), "", kGpio0Address + 0x1000);
  makeFile(path("/dev/uio0"), "", kUioBytes);
  const std::string map = "/sys/class/uio/uio0/maps/map0/";
  makeFile(path(map + "addr"), "0x4a300000\n");
  makeFile(path(map + "size"), "0x00080000\n");
  makeFile(path(map + "offset"), "0x0\n");
  makeFile(path(map + "name"), "pruss_evt0\n");
}

FakeDeviceTree::~FakeDeviceTree() {
  // FTW_DEPTH visits a directory's entries before the directory itself, which must be empty to be
  // removed; FTW_PHYS keeps the walk from following symbolic links.
  nftw(rootDir.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

std::string FakeDeviceTree::read(const std::string &device) const {
  std::ifstream f(path(device), std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void FakeDeviceTree::write(const std::string &device, const std::string &data) const {
  makeFile(path(device), data);
}

void FakeDeviceTree::remove(const std::string &device) const {
  nftw(path(device).c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
}

void FakeDeviceTree::makeDirectory(const std::string &device) const {
  // mkdir cannot replace a file, so the old node goes first; if none exists, the walk just fails
  // and is ignored.
  remove(device);
  makeDirs(path(device));
}

void FakeDeviceTree::truncate(const std::string &device, uint64_t bytes) const {
  if (::truncate(path(device).c_str(), static_cast<off_t>(bytes)) != 0)
    throw std::runtime_error("cannot truncate " + device);
}

uint32_t FakeDeviceTree::uioWord(uint32_t offset) const {
  int fd = open(path("/dev/uio0").c_str(), O_RDONLY);
  // Returned when the file is missing or ends before offset + 4, so that a failed read does not
  // pass for a zero register.
  uint32_t w = 0xDEADBEEF;
  if (fd >= 0) {
    if (pread(fd, &w, sizeof w, offset) != static_cast<ssize_t>(sizeof w)) w = 0xDEADBEEF;
    close(fd);
  }
  return w;
}

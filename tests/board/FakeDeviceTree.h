// A fake device tree for the board back end: under a fresh temporary root,
// the sysfs GPIO and LED files and the uio maps' files are regular files;
// "/dev/mem", "/dev/uio0" and "/dev/i2c-2" are regular files of the real
// sizes (sparse), so that mmap works on them as on the devices.
#pragma once

#include <cstdint>
#include <string>

class FakeDeviceTree {
 public:
  static constexpr uint32_t kUioBytes = 0x80000;                // map 0: the PRU-ICSS
  static constexpr uint64_t kGpio0Address = 0x44E07000;         // GPIO0 registers in /dev/mem
  static constexpr unsigned kPins[] = {5, 26, 31, 48, 60, 61};  // lines with a directory

  FakeDeviceTree();   // builds the tree
  ~FakeDeviceTree();  // removes it

  const std::string &root() const { return rootDir; }
  // The file standing for a device path ("/sys/class/gpio/export").
  std::string path(const std::string &device) const { return rootDir + device; }
  // The whole content of a node.
  std::string read(const std::string &device) const;
  // Replaces a node's content (truncating it).
  void write(const std::string &device, const std::string &data) const;
  // Removes a node, or puts a directory in its place.
  void remove(const std::string &device) const;
  void makeDirectory(const std::string &device) const;
  // Cuts a node to `bytes`.
  void truncate(const std::string &device, uint64_t bytes) const;
  // 32-bit word at a byte offset of "/dev/uio0" (map 0).
  uint32_t uioWord(uint32_t offset) const;

 private:
  std::string rootDir;  // the temporary root
};

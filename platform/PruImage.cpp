// Firmware image reading and checking, shared by the PRU driver back ends.
#include "platform/PruImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The image as messages name it: a relative name with the working folder in
// front, so that a refusal says where the image was looked for.
std::string shownPath(const std::string &name) {
  char dir[PATH_MAX];
  if (name.empty() || name[0] == '/' || getcwd(dir, sizeof dir) == nullptr) return name;
  return std::string(dir) + "/" + name;
}

}  // namespace

int pru_driverFail(const char *what, int e) {
  fprintf(stderr, "PRU driver: %s: %s\n", what, strerror(e));
  errno = e;
  return -1;
}

int pru_readImage(const char *filename, uint8_t *image, size_t *bytes, const char **reason) {
  const std::string name = filename ? filename : "";
  const std::string shown = shownPath(name);
  if (reason) *reason = nullptr;
  auto refuse = [&](const char *why, int e) {
    if (reason) *reason = why;
    return pru_driverFail((shown + ": " + why).c_str(), e);
  };
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return pru_driverFail(shown.c_str(), errno);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return pru_driverFail(shown.c_str(), e);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return refuse("not a regular file", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  // One byte more than fits, to tell a full instruction RAM from a larger image.
  uint8_t spare;
  size_t n = 0;
  for (;;) {
    uint8_t *at = n < PRUSS_IRAM_BYTES ? image + n : &spare;
    size_t room = n < PRUSS_IRAM_BYTES ? PRUSS_IRAM_BYTES - n : 1;
    ssize_t r = read(fd, at, room);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int e = errno;
      close(fd);
      return pru_driverFail(shown.c_str(), e);
    }
    if (r == 0) break;
    n += static_cast<size_t>(r);
    if (n > PRUSS_IRAM_BYTES) break;
  }
  close(fd);
  if (n == 0) return refuse("empty firmware image", EINVAL);
  if (n > PRUSS_IRAM_BYTES) return refuse("larger than the instruction RAM", EFBIG);
  if (n % 4 != 0) return refuse("not whole 32-bit words", EINVAL);
  *bytes = n;
  return 0;
}

/*
 * Opening runs in three steps: the name becomes a path, the path's file type picks the open flags,
 * and a terminal is switched to raw mode once it is open. Each failing step before that writes its
 * reason to *error and returns -1, with no descriptor left open.
 */
#include "source/live/MidiDevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string midi_devicePath(const char *name) {
  if (std::strncmp(name, "hw:", 3) != 0) return name;
  unsigned card = 0, device = 0, sub = 0;
  int used = 0;
  const char *spec = name + 3;
  // %n stores how many characters were read, so the NUL test refuses trailing text: "1,0" gives
  // used = 3 and matches, while "1,0,0" stops at the second comma and goes on to the three-number
  // form.
  if (std::sscanf(spec, "%2u,%2u%n", &card, &device, &used) == 2 && spec[used] == '\0') {
    return "/dev/snd/midiC" + std::to_string(card) + "D" + std::to_string(device);
  }
  used = 0;
  if (std::sscanf(spec, "%2u,%2u,%2u%n", &card, &device, &sub, &used) == 3 && spec[used] == '\0' &&
      sub == 0) {
    return "/dev/snd/midiC" + std::to_string(card) + "D" + std::to_string(device);
  }
  return std::string();
}

int midi_openDevice(const char *name, std::string *error) {
  const std::string path = midi_devicePath(name);
  if (path.empty()) {
    *error = "not a raw MIDI name of the form hw:CARD,DEVICE";
    return -1;
  }
  struct stat st;
  // The type must be known before opening, because a FIFO needs other flags.
  if (::stat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = path + ": is a folder";
    return -1;
  }
  // A FIFO held open for writing too never reads as ended between writers.
  const int flags = (S_ISFIFO(st.st_mode) ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return -1;
  }
  if (isatty(fd)) {
    // A terminal passes every byte as it comes: no line editing, no translation.
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
      cfmakeraw(&t);
      t.c_cc[VMIN] = 1;
      t.c_cc[VTIME] = 0;
      tcsetattr(fd, TCSANOW, &t);
    }
  }
  return fd;
}

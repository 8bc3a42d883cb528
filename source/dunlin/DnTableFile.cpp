/*
 * Fills a table from a sound file in stages: the path is opened and checked as a descriptor,
 * libsndfile decodes it, the channels are averaged into one double buffer, and the rate converter
 * writes into a newly allocated table. The caller's table is replaced only after the last step
 * that can return an error, so a -1 leaves it as it was. Error returns go through one helper that
 * stores the reason as the load error.
 */
#include "source/dunlin/DnTableFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "source/dunlin/DnResample.h"

namespace {

constexpr sf_count_t kChunkFrames = 4096;  // frames read at a time

// Records "table 'NAME': PATH: reason" as the load error; returns -1.
int fail(const char *name, const char *path, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int fail(const char *name, const char *path, const char *format, ...) {
  char reason[512];
  va_list args;
  va_start(args, format);
  vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  char text[1024];
  snprintf(text, sizeof text, "table '%s': %s: %s", name, path, reason);
  dTable_setLoadError(text);
  return -1;
}

// libsndfile's reason without the full stop it ends with.
std::string sndfileReason(SNDFILE *file) {
  std::string reason = sf_strerror(file);
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
  return reason;
}

// The file's channels mixed down to their mean, frame by frame, in
// channel order; -1 after a read error.
int readMono(SNDFILE *file, int channels, sf_count_t frames, std::vector<double> *mono) {
  std::vector<double> chunk(static_cast<size_t>(kChunkFrames) * channels);
  mono->resize(static_cast<size_t>(frames));
  for (sf_count_t at = 0; at < frames;) {
    const sf_count_t want = frames - at < kChunkFrames ? frames - at : kChunkFrames;
    const sf_count_t got = sf_readf_double(file, chunk.data(), want);
    // A short read only moves `at` by what arrived; a read of nothing before `frames` is reached
    // is an error, which also keeps the loop from spinning.
    if (got <= 0) return -1;
    for (sf_count_t f = 0; f < got; f++) {
      const double *frame = chunk.data() + f * channels;
      double sum = frame[0];
      for (int c = 1; c < channels; c++) sum += frame[c];
      (*mono)[static_cast<size_t>(at + f)] = channels == 1 ? sum : sum / channels;
    }
    at += got;
  }
  return 0;
}

}  // namespace

int dTableFile_load(DnTable *o, const char *name, const char *path, double sampleRate,
                    uint32_t minLength, uint32_t *bytes) {
  // The negated range test also catches NaN and comes first, so the cast to uint32_t is defined;
  // 44100.5 then fails because it casts to 44100.
  if (!(sampleRate >= 1.0 && sampleRate <= 2147483647.0) ||
      sampleRate != static_cast<double>(static_cast<uint32_t>(sampleRate))) {
    return fail(name, path, "the patch's rate, %g Hz, is not a whole number of Hz", sampleRate);
  }
  const uint32_t rate = static_cast<uint32_t>(sampleRate);

  // A FIFO or a device is refused before anything waits on it.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(name, path, "%s", strerror(errno));
  struct stat st;
  const bool stated = fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    // errno is saved before close, which may overwrite it; 0 stands for a file that has no system
    // error to report.
    const int error = !stated ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    close(fd);
    return fail(name, path, "%s", error != 0 ? strerror(error) : "not a regular file");
  }

  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  // SF_FALSE leaves the descriptor with this function, which closes it itself on both the failure
  // and the normal path.
  SNDFILE *file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  if (file == nullptr) {
    const std::string reason = sndfileReason(nullptr);
    close(fd);
    return fail(name, path, "%s", reason.c_str());
  }
  int result = 0;
  std::vector<double> mono;
  uint64_t converted = 0;
  if (info.frames <= 0 || info.channels <= 0) {
    result = fail(name, path, "the file holds no samples");
  } else if (info.samplerate <= 0) {
    result = fail(name, path, "the file gives no sample rate");
  } else {
    // A frame count beyond 32 bits becomes UINT64_MAX so that the limit below refuses it, which
    // keeps the later casts to uint32_t exact. For example, 100 frames from 44100 to 48000 Hz give
    // 109 samples, 108.84 rounded up.
    converted = info.frames > static_cast<sf_count_t>(UINT32_MAX)
                    ? UINT64_MAX
                    : dResample_length(static_cast<uint64_t>(info.frames),
                                       static_cast<uint32_t>(info.samplerate), rate);
    if (converted > kDnTableMaxLength) {
      result = fail(name, path,
                    "%lld frames at %d Hz are %llu samples at %u Hz, longer than a table's "
                    "limit of %u samples",
                    static_cast<long long>(info.frames), info.samplerate,
                    static_cast<unsigned long long>(converted), rate, kDnTableMaxLength);
    } else {
      int read = -1;
      try {
        read = readMono(file, info.channels, info.frames, &mono);
      } catch (const std::bad_alloc &) {
        read = -2;
      }
      if (read == -2) {
        result = fail(name, path, "out of memory for its %lld frames",
                      static_cast<long long>(info.frames));
      } else if (read != 0) {
        // The reason is fetched while the handle is still open, since sf_close below ends its use.
        const std::string reason = sndfileReason(file);
        result =
            fail(name, path, "reading its samples: %s",
                 reason.empty() || reason == "No Error" ? "the file ends early" : reason.c_str());
      }
    }
  }
  sf_close(file);
  close(fd);
  if (result != 0) return result;

  // dTable_init zeroes the buffer and the converter writes just the converted samples, so with
  // 44100 converted and minLength 48000 the last 3900 read zero.
  const uint32_t length =
      static_cast<uint32_t>(converted) > minLength ? static_cast<uint32_t>(converted) : minLength;
  DnTable fresh;
  const uint32_t freshBytes = dTable_init(&fresh, length);
  if (dResample_convert(mono.data(), static_cast<uint32_t>(mono.size()),
                        static_cast<uint32_t>(info.samplerate), rate, fresh.buffer) != 0) {
    dTable_free(&fresh);
    return fail(name, path, "out of memory for the rate converter");
  }
  // Taken before the old table is overwritten, and from size rather than length: 5 samples occupy
  // 8, so 32 bytes are subtracted.
  const uint32_t oldBytes = o->size * static_cast<uint32_t>(sizeof(float));
  dTable_free(o);
  *o = fresh;
  *bytes = *bytes - oldBytes + freshBytes;
  return 0;
}

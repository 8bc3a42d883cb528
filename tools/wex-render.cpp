// wex-render: runs a patch of its set (wex unless --patch names another)
// offline and writes its output to files.
//
// The patch is driven exactly as the render host drives it, block after
// block through its process function; only the destination differs: a WAV
// file (32-bit float, or 16-bit converted as the audio engine converts) of
// every output channel, a mono patch on both of two, and raw float32 samples
// of channel 0. With --events, the messages of an events file reach the
// patch's receivers at their frames, as tarn delivers them live.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#if TARN_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include "core/Pcm16.h"
#include "source/dunlin/DnCheck.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnTable.h"
#include "source/dunlin/Dunlin.h"
#include "source/live/EventsFormat.h"
#include "source/live/LiveDelivery.h"
#include "tools/RenderOptions.h"

namespace {

typedef struct Outputs {
  const char *wavPath;  // WAV destination, or null
  const char *rawPath;  // raw destination, or null
  bool pcm16;           // WAV holds 16-bit samples
#if TARN_HAVE_SNDFILE
  SNDFILE *wav;  // open WAV file, or null
#endif
  FILE *raw;        // open raw file (or stdout), or null
  bool rawCreated;  // this run created or truncated the raw file
  bool wavCreated;  // this run created or truncated the WAV file
} Outputs;

// The raw output goes to standard output.
bool rawToStdout(const Outputs *out) {
  return out->rawPath != nullptr && std::strcmp(out->rawPath, "-") == 0;
}

void printSystemError(const char *path, int error) {
  std::fprintf(stderr, "wex-render: cannot write '%s': %s\n", path, std::strerror(error));
}

// Opens every requested output before anything is rendered, the WAV with
// wavChannels channels. Returns 0 or 1.
int openOutputs(Outputs *out, int sampleRate, int wavChannels) {
  if (rawToStdout(out)) {
    out->raw = stdout;
  } else if (out->rawPath != nullptr) {
    out->raw = std::fopen(out->rawPath, "wb");
    if (out->raw == nullptr) {
      printSystemError(out->rawPath, errno);
      return 1;
    }
    out->rawCreated = true;
  }
  if (out->wavPath != nullptr) {
#if TARN_HAVE_SNDFILE
    const int fd = ::open(out->wavPath, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
      printSystemError(out->wavPath, errno);
      return 1;
    }
    out->wavCreated = true;
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.samplerate = sampleRate;
    info.channels = wavChannels;
    info.format = SF_FORMAT_WAV | (out->pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    out->wav = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (out->wav == nullptr) {
      std::fprintf(stderr, "wex-render: cannot write '%s': %s\n", out->wavPath,
                   sf_strerror(nullptr));
      ::close(fd);
      return 1;
    }
    // A float WAV would otherwise carry a peak chunk stamped with the time of
    // writing, so the same render would not give the same bytes.
    sf_command(out->wav, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
#else
    (void)sampleRate;
    (void)wavChannels;
#endif
  }
  return 0;
}

// Channel 0's samples on their way to the raw output, gathered so that the
// C library gets them in large pieces (it writes a piece of at least its
// buffer's size straight from here) instead of one call per block.
typedef struct RawChunk {
  std::vector<float> samples;  // capacity kRawChunkSamples
  size_t used;                 // samples gathered and not yet written
} RawChunk;
constexpr size_t kRawChunkSamples = 8192;

// Writes the gathered samples as little-endian float32. Returns 0 or 1.
int flushRaw(Outputs *out, RawChunk *chunk, std::vector<unsigned char> *bytes) {
  const size_t count = chunk->used;
  chunk->used = 0;
  if (count == 0) return 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // This machine's own layout: the samples go out as they are.
  (void)bytes;
  if (std::fwrite(chunk->samples.data(), sizeof(float), count, out->raw) != count) {
#else
  bytes->resize(count * 4);
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &chunk->samples[i], 4);
    unsigned char *b = bytes->data() + 4 * i;
    b[0] = static_cast<unsigned char>(bits);
    b[1] = static_cast<unsigned char>(bits >> 8);
    b[2] = static_cast<unsigned char>(bits >> 16);
    b[3] = static_cast<unsigned char>(bits >> 24);
  }
  if (std::fwrite(bytes->data(), 1, bytes->size(), out->raw) != bytes->size()) {
#endif
    printSystemError(out->rawPath, errno);
    return 1;
  }
  return 0;
}

// Writes frames of the patch's `channels` channels, each `stride` floats
// apart in `block`: channel 0 to the raw output, whose share may wait in the
// chunk until flushRaw, and wavChannels channels to the WAV, channel c from
// the patch's channel c (0 for a mono patch). Returns 0 or 1.
int writeFrames(Outputs *out, const float *block, int stride, int channels, int wavChannels,
                int frames, RawChunk *chunk, std::vector<unsigned char> *bytes,
                std::vector<float> *floats, std::vector<short> *shorts) {
  const float *left = block;
  if (out->raw != nullptr) {
    size_t from = 0;
    const size_t count = static_cast<size_t>(frames);
    while (from < count) {
      size_t n = kRawChunkSamples - chunk->used;
      if (n > count - from) n = count - from;
      std::memcpy(chunk->samples.data() + chunk->used, left + from, n * sizeof(float));
      chunk->used += n;
      from += n;
      if (chunk->used == kRawChunkSamples && flushRaw(out, chunk, bytes) != 0) return 1;
    }
  }
#if TARN_HAVE_SNDFILE
  if (out->wav != nullptr) {
    sf_count_t written;
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(wavChannels);
    if (out->pcm16) {
      shorts->resize(n);
    } else {
      floats->resize(n);
    }
    for (int c = 0; c < wavChannels; ++c) {
      const float *from = block + static_cast<size_t>(c < channels ? c : 0) * stride;
      for (int i = 0; i < frames; ++i) {
        const size_t at = static_cast<size_t>(i) * wavChannels + c;
        if (out->pcm16) {
          (*shorts)[at] = pcm16_fromFloat(from[i]);
        } else {
          (*floats)[at] = from[i];
        }
      }
    }
    written = out->pcm16 ? sf_writef_short(out->wav, shorts->data(), frames)
                         : sf_writef_float(out->wav, floats->data(), frames);
    if (written != frames) {
      std::fprintf(stderr, "wex-render: cannot write '%s': %s\n", out->wavPath,
                   sf_strerror(out->wav));
      return 1;
    }
  }
#else
  (void)stride;
  (void)channels;
  (void)wavChannels;
  (void)floats;
  (void)shorts;
#endif
  return 0;
}

// Closes what is open; reports the first failure. Returns 0 or 1.
int closeOutputs(Outputs *out) {
  int status = 0;
  if (out->raw != nullptr) {
    const int closed = out->raw == stdout ? std::fflush(stdout) : std::fclose(out->raw);
    if (closed != 0) {
      printSystemError(out->rawPath, errno);
      status = 1;
    }
    out->raw = nullptr;
  }
#if TARN_HAVE_SNDFILE
  if (out->wav != nullptr) {
    const int error = sf_close(out->wav);
    if (error != 0 && status == 0) {
      std::fprintf(stderr, "wex-render: cannot write '%s': %s\n", out->wavPath,
                   sf_error_number(error));
      status = 1;
    }
    out->wav = nullptr;
  }
#endif
  return status;
}

// Removes the files this run created and left incomplete, so that no file
// looks complete when it is not; devices and pipes are left alone.
void removeIncomplete(const Outputs *out) {
  const char *paths[2] = {out->rawCreated ? out->rawPath : nullptr,
                          out->wavCreated ? out->wavPath : nullptr};
  for (const char *path : paths) {
    struct stat st;
    if (path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path);
  }
}

// The outputs of the run while the patch runs, for the runtime's stop.
const Outputs *gRunOutputs = nullptr;

// A failed check of the runtime stops the program: the files this run
// created are incomplete. Async-signal-safe.
void removeOutputsOnStop() {
  if (gRunOutputs != nullptr) removeIncomplete(gRunOutputs);
}

// One message of the events file and the frame it is due at.
typedef struct TimedEvent {
  uint64_t frame;   // frame of the line
  LiveEvent event;  // the message
} TimedEvent;

// Reads the events file whole, in frame order (lines of one frame in file
// order). Returns 0, or 2 after printing the first bad line's error.
int readEvents(const char *path, const char *const *receivers, std::vector<TimedEvent> *events) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "wex-render: cannot read '%s': %s\n", path, std::strerror(errno));
    return 2;
  }
  std::string line, error;
  for (int number = 1; std::getline(in, line); number++) {
    TimedEvent t;
    const int got = live_parseEvent(line, receivers, &t.frame, &t.event, &error);
    if (got < 0) {
      std::fprintf(stderr, "wex-render: %s:%d: error: %s\n", path, number, error.c_str());
      return 2;
    }
    if (got > 0) events->push_back(t);
  }
  if (in.bad()) {
    std::fprintf(stderr, "wex-render: cannot read '%s': %s\n", path, std::strerror(errno));
    return 2;
  }
  std::stable_sort(events->begin(), events->end(),
                   [](const TimedEvent &a, const TimedEvent &b) { return a.frame < b.frame; });
  return 0;
}

// The first frame of the 4-frame step that holds `frame`: a message is
// delivered before that step is computed, as tarn delivers it.
uint64_t stepOf(uint64_t frame) {
  return frame & ~static_cast<uint64_t>(3);
}

// Progress on a terminal, once a render has taken about a second.
typedef struct Progress {
  bool enabled;                                 // standard error is a terminal
  bool shown;                                   // a progress line is on screen
  std::chrono::steady_clock::time_point start;  // render start
  std::chrono::steady_clock::time_point next;   // next update due
} Progress;

void progressUpdate(Progress *p, int64_t done, int64_t total, double sampleRate) {
  if (!p->enabled) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < p->next) {
    return;
  }
  p->next = now + std::chrono::milliseconds(200);
  if (!p->shown && now - p->start < std::chrono::seconds(1)) {
    return;
  }
  p->shown = true;
  std::fprintf(stderr, "\rwex-render: %.1f of %.1f s rendered (%d%%)", done / sampleRate,
               total / sampleRate, static_cast<int>(100.0 * done / total));
  std::fflush(stderr);
}

// Ends a shown progress line with its final figures.
void progressEnd(Progress *p, int64_t done, int64_t total, double sampleRate) {
  if (p->shown) {
    std::fprintf(stderr, "\rwex-render: %.1f of %.1f s rendered (%d%%)\n", done / sampleRate,
                 total / sampleRate, total > 0 ? static_cast<int>(100.0 * done / total) : 100);
  }
}

}  // namespace

int main(int argc, char **argv) {
  RenderOptions options;
  std::string error;
  if (ro_parse(argc, argv, &options, &error) != 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(ro_usage(dn_defaultPatchName).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("wex-render %s\n", ro_version());
    return 0;
  }
  if (options.listPatches) {
    dn_listPatches(stdout);
    return 0;
  }
  const char *patchName = options.patchName != nullptr ? options.patchName : dn_defaultPatchName;
  const DnPatch *const patch = dn_findPatch(patchName);
  if (patch == nullptr) {
    std::fprintf(stderr,
                 "wex-render: --patch: no patch named '%s' (wex-render --list-patches lists "
                 "them)\n",
                 patchName);
    return 2;
  }

  Outputs out;
  std::memset(&out, 0, sizeof out);
  out.wavPath = options.wavPath;
  out.rawPath = options.rawPath;
  out.pcm16 = options.pcm16;
  const std::string defaultWav = std::string(patch->name) + ".wav";
  if (out.wavPath == nullptr && out.rawPath == nullptr) {
    out.wavPath = defaultWav.c_str();
  }
#if !TARN_HAVE_SNDFILE
  if (out.wavPath != nullptr) {
    std::fprintf(stderr,
                 "wex-render: cannot write '%s': this build has no WAV support, use --raw\n",
                 out.wavPath);
    return 2;
  }
#endif
  // Every output channel of the patch; a mono patch on both of two.
  const int channels = patch->numOutputChannels;
  const int wavChannels = channels > 2 ? channels : 2;
  std::vector<TimedEvent> events;
  if (options.eventsPath != nullptr &&
      readEvents(options.eventsPath, patch->receivers, &events) != 0)
    return 2;
  // The patch is built before any output is opened: a table's sound file
  // that cannot be loaded is bad input, and nothing is written.
  dTable_setLoadError("");
  DnBase *context = patch->create(options.sampleRate);
  if (context == nullptr) {
    std::fprintf(stderr, "wex-render: %s\n",
                 dTable_loadError()[0] != '\0' ? dTable_loadError() : "the patch cannot be built");
    return 2;
  }
  if (openOutputs(&out, static_cast<int>(options.sampleRate), wavChannels) != 0) {
    closeOutputs(&out);
    removeIncomplete(&out);
    patch->release(context);
    return 1;
  }
  gRunOutputs = &out;
  dn_setStopHook(removeOutputsOnStop);

  const int block = options.blockSize;
  std::vector<float> buffer(static_cast<size_t>(block) * (channels > 0 ? channels : 1), 0.0f);
  // A patch with inputs hears silence.
  std::vector<float> silence(static_cast<size_t>(block) * patch->numInputChannels, 0.0f);
  float *inputs = silence.empty() ? nullptr : silence.data();
  // A patch on the analog matrix reads 0 on its inputs, and its outputs go
  // nowhere.
  const int matrixIns = patch->numMatrixInputs, matrixOuts = patch->numMatrixOutputs;
  std::vector<float> matrixBuffers(static_cast<size_t>(block) * (matrixIns + matrixOuts), 0.0f);
  DnMatrix matrix{matrixBuffers.data(),
                  matrixBuffers.data() + static_cast<size_t>(block) * matrixIns,
                  nullptr,
                  matrixIns,
                  matrixOuts,
                  block};
  if (matrixIns + matrixOuts > 0) dn_setMatrix(context, &matrix);
  std::vector<unsigned char> bytes;
  RawChunk chunk;
  chunk.samples.resize(out.raw != nullptr ? kRawChunkSamples : 0);
  chunk.used = 0;
  std::vector<float> floats;
  std::vector<short> shorts;

  Progress progress;
  progress.enabled = isatty(STDERR_FILENO) != 0;
  progress.shown = false;
  progress.start = std::chrono::steady_clock::now();
  progress.next = progress.start;

  int status = 0;
  int64_t done = 0;
  size_t nextEvent = 0;
  while (done < options.numFrames) {
    const int64_t left = options.numFrames - done;
    const int frames = left < block ? static_cast<int>(left) : block;
    // The patch works in steps of 4 frames: a short last block is computed
    // up to the next multiple of 4 and cut, so exactly numFrames come out.
    const int processed = (frames + 3) & ~3;
    // The block is computed in pieces that end where messages are due.
    for (int at = 0; at < processed && status == 0;) {
      const uint64_t now = static_cast<uint64_t>(done + at);
      // As in tarn, nothing is delivered before the first step, which runs
      // the load sequence: messages of frames 0 to 3 take effect at frame 4.
      while (now > 0 && nextEvent < events.size() && stepOf(events[nextEvent].frame) <= now) {
        live_deliver(&events[nextEvent].event, context, context->blockStartTimestamp,
                     patch->sendToReceiver);
        nextEvent++;
      }
      int piece = processed - at;
      if (nextEvent < events.size()) {
        const uint64_t step = std::max<uint64_t>(stepOf(events[nextEvent].frame), 4);
        if (step - now < static_cast<uint64_t>(piece)) piece = static_cast<int>(step - now);
      }
      matrix.frames = piece;  // the channel stride of this call
      patch->process(context, inputs, buffer.data(), piece);
      const int keep = std::min(piece, frames - at);
      status = writeFrames(&out, buffer.data(), piece, channels, wavChannels, keep, &chunk, &bytes,
                           &floats, &shorts);
      at += piece;
    }
    if (status != 0) {
      break;
    }
    done += frames;
    progressUpdate(&progress, done, options.numFrames, options.sampleRate);
  }
  if (status == 0 && out.raw != nullptr) status = flushRaw(&out, &chunk, &bytes);
  progressEnd(&progress, done, options.numFrames, options.sampleRate);

  const int closeStatus = closeOutputs(&out);
  patch->release(context);
  if (status != 0 || closeStatus != 0) {
    removeIncomplete(&out);
    return status != 0 ? status : closeStatus;
  }
  return 0;
}

// Line-output sinks of the simulated cape (WAV file, ALSA playback, null)
// and the WAV source of the simulated ADC. Sinks are written from the
// emulated firmware's thread, one half at a time.
#include "platform/sim/SimAudio.h"

#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/sim/SimTrace.h"

#if TARN_HAVE_SNDFILE
#include <sndfile.h>
#endif
#if TARN_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace simcape {

namespace {

struct OpenSink {
  SinkSpec spec;      // what was asked for
#if TARN_HAVE_SNDFILE
  SNDFILE *wav = nullptr;   // open WAV file
  long framesSinceHeader = 0;  // frames written since the header was last brought up to date
#endif
#if TARN_HAVE_ALSA
  snd_pcm_t *pcm = nullptr;  // open playback device
#endif
};

#if TARN_HAVE_SNDFILE
constexpr long kHeaderUpdateFrames = 44100;  // frames between WAV header updates (1 s)
#endif

std::mutex gSinkLock;            // guards everything below
std::vector<SinkSpec> gSpecs;    // sinks asked for
std::vector<OpenSink> gSinks;    // open sinks
bool gPaceByDevice = false;      // an ALSA sink sets the pace
double gRateCorrection = 1.0;    // multiplier on the half duration
bool gLockstep = false;          // the firmware waits for the program: no silence is added
uint64_t gUnderruns = 0;         // ALSA underruns recovered
uint64_t gDroppedFrames = 0;     // frames an ALSA device refused for good
bool gCapture = false;           // keep the line output in memory
std::vector<int16_t> gCaptured;  // captured output, stereo interleaved

void closeLocked() {
  for (OpenSink &o : gSinks) {
#if TARN_HAVE_SNDFILE
    if (o.wav) sf_close(o.wav);
#endif
#if TARN_HAVE_ALSA
    if (o.pcm) {
      snd_pcm_nonblock(o.pcm, 0);
      snd_pcm_drain(o.pcm);
      snd_pcm_close(o.pcm);
    }
#endif
    (void)o;
  }
  gSinks.clear();
  gPaceByDevice = false;
  gRateCorrection = 1.0;
}

#if TARN_HAVE_ALSA
constexpr long kTargetDelayFrames = 2048;  // ~46 ms kept queued in the device

// In real time a full device is waited for this long at most per write
// before its frames are dropped: enough for a device that takes its frames
// in periods, far less than the cape holds for the other sinks.
constexpr uint64_t kRealtimeWaitNs = 20000000;

void silentAlsaErrors(const char *, int, const char *, int, const char *, ...) {}

uint64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Lockstep: writes all n frames to the device. A short write goes on with
// the rest, a full device is waited for (its clock sets the pace, the
// firmware waiting for the sinks), an underrun is recovered and counted.
// Real time: the device gets what it takes within a short wait, and what it
// cannot take is dropped and counted, so that a device that stalls never
// holds up the other sinks; an underrun is recovered, and the queue refilled
// to the target delay with silence.
void alsaWrite(snd_pcm_t *pcm, const int16_t *frames, size_t n) {
  size_t done = 0;
  bool recovered = false;
  const uint64_t giveUpNs = monotonicNs() + kRealtimeWaitNs;
  while (done < n) {
    snd_pcm_sframes_t w = snd_pcm_writei(pcm, frames + 2 * done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w == 0 || w == -EAGAIN) {
      int waitMs = 1000;
      if (!gLockstep) {
        const uint64_t now = monotonicNs();
        if (now >= giveUpNs) break;
        waitMs = static_cast<int>((giveUpNs - now + 999999) / 1000000);
      }
      if (snd_pcm_wait(pcm, waitMs) < 0 && snd_pcm_state(pcm) != SND_PCM_STATE_XRUN) break;
    } else if (w == -EPIPE && !(recovered && !gLockstep)) {
      ++gUnderruns;
      recovered = true;
      traceLine("\"dev\":\"alsa\",\"op\":\"underrun\",\"count\":%llu",
                static_cast<unsigned long long>(gUnderruns));
      if (snd_pcm_recover(pcm, static_cast<int>(w), 1) < 0) break;
      if (!gLockstep) {
        static const int16_t silence[2 * 256] = {};
        for (long k = 0; k < kTargetDelayFrames; k += 256) snd_pcm_writei(pcm, silence, 256);
      }
    } else if (w == -EPIPE || snd_pcm_recover(pcm, static_cast<int>(w), 1) < 0) {
      break;
    }
  }
  gDroppedFrames += n - done;
}
#endif

}  // namespace

bool sinkKindAvailable(const std::string &kind) {
  if (kind == "null") return true;
#if TARN_HAVE_SNDFILE
  if (kind == "wav") return true;
#endif
#if TARN_HAVE_ALSA
  if (kind == "alsa") return true;
#endif
  return false;
}

int sinks_set(const std::vector<SinkSpec> &specs, bool quiet) {
  (void)quiet;
  std::lock_guard<std::mutex> g(gSinkLock);
  closeLocked();
  gSpecs = specs;
  for (const SinkSpec &s : gSpecs) {
    OpenSink o;
    o.spec = s;
#if TARN_HAVE_SNDFILE
    if (s.kind == "wav") {
      SF_INFO info{};
      info.samplerate = 44100;
      info.channels = 2;
      info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
      o.wav = sf_open(s.target.c_str(), SFM_WRITE, &info);
      if (!o.wav) {
        fprintf(stderr, "TARN_SIM_AUDIO_OUT: cannot write %s: %s\n", s.target.c_str(),
                sf_strerror(nullptr));
        closeLocked();
        gSpecs.clear();
        return -1;
      }
      // A header with its lengths filled in from the start, so a file cut
      // off before the first update still reads as a valid, empty WAV.
      sf_command(o.wav, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    }
#endif
#if TARN_HAVE_ALSA
    if (s.kind == "alsa") {
      snd_lib_error_set_handler(silentAlsaErrors);
      int rc = snd_pcm_open(&o.pcm, s.target.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
      if (rc == 0)
        rc = snd_pcm_set_params(o.pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                                44100, 1, 100000);
      if (rc < 0) {
        if (o.pcm) snd_pcm_close(o.pcm);
        // Only an explicit request is an error; the default falls back to null.
        if (!quiet)
          fprintf(stderr, "TARN_SIM_AUDIO_OUT: cannot open ALSA device %s: %s\n",
                  s.target.c_str(), snd_strerror(rc));
        closeLocked();
        gSpecs.clear();
        return -1;
      }
      gPaceByDevice = true;
      gRateCorrection = 1.0;
    }
#endif
    gSinks.push_back(o);
  }
  return 0;
}

std::string sinks_describeForPeople() {
  std::lock_guard<std::mutex> g(gSinkLock);
  std::string text;
  for (size_t i = 0; i < gSpecs.size(); ++i) {
    const SinkSpec &s = gSpecs[i];
    text += i == 0 ? "" : i + 1 == gSpecs.size() ? " and " : ", ";
    if (s.kind == "wav")
      text += "WAV file " + s.target;
    else if (s.kind == "alsa")
      text += "ALSA device " + s.target;
    else
      text += "nowhere (null sink)";
  }
  return text.empty() ? "nowhere (no sink)" : text;
}

std::string sinks_describe() {
  std::lock_guard<std::mutex> g(gSinkLock);
  std::string list;
  for (const SinkSpec &s : gSpecs)
    list += (list.empty() ? "" : ",") + s.kind + (s.target.empty() ? "" : ":" + s.target);
  return list;
}

bool sinks_empty() {
  std::lock_guard<std::mutex> g(gSinkLock);
  return gSpecs.empty();
}

void sinks_write(const int16_t *frames, size_t n) {
  std::lock_guard<std::mutex> g(gSinkLock);
  if (gCapture) gCaptured.insert(gCaptured.end(), frames, frames + 2 * n);
  for (OpenSink &o : gSinks) {
    (void)o;
#if TARN_HAVE_SNDFILE
    if (o.wav) {
      sf_writef_short(o.wav, frames, static_cast<sf_count_t>(n));
      // The header's lengths follow the data once per second of audio, so
      // the file reads as a valid WAV of everything up to the last update
      // even when the process is killed before it can close it.
      o.framesSinceHeader += static_cast<long>(n);
      if (o.framesSinceHeader >= kHeaderUpdateFrames) {
        sf_command(o.wav, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        o.framesSinceHeader = 0;
      }
    }
#endif
#if TARN_HAVE_ALSA
    if (o.pcm) {
      alsaWrite(o.pcm, frames, n);
      // The device's clock sets the pace: stretch or shrink the half a
      // little so that the queued audio stays near the target.
      snd_pcm_sframes_t delay = 0;
      if (snd_pcm_delay(o.pcm, &delay) == 0) {
        double err = static_cast<double>(delay - kTargetDelayFrames) / kTargetDelayFrames;
        gRateCorrection = 1.0 + std::fmax(-0.05, std::fmin(0.05, 0.05 * err));
      }
    }
#endif
  }
  (void)frames;
  (void)n;
}

void sinks_close() {
  std::lock_guard<std::mutex> g(gSinkLock);
  closeLocked();
}

void sinks_reset() {
  std::lock_guard<std::mutex> g(gSinkLock);
  closeLocked();
  gSpecs.clear();
  gCapture = false;
  gCaptured.clear();
  gLockstep = false;
  gUnderruns = 0;
  gDroppedFrames = 0;
}

void sinks_capture(bool enable) {
  std::lock_guard<std::mutex> g(gSinkLock);
  gCapture = enable;
  gCaptured.clear();
}

std::vector<int16_t> sinks_captured() {
  std::lock_guard<std::mutex> g(gSinkLock);
  return gCaptured;
}

void sinks_setLockstep(bool lockstep) {
  std::lock_guard<std::mutex> g(gSinkLock);
  gLockstep = lockstep;
}

uint64_t sinks_underruns() {
  std::lock_guard<std::mutex> g(gSinkLock);
  return gUnderruns;
}

uint64_t sinks_droppedFrames() {
  std::lock_guard<std::mutex> g(gSinkLock);
  return gDroppedFrames;
}

bool sinksPaceByDevice() {
  std::lock_guard<std::mutex> g(gSinkLock);
  return gPaceByDevice;
}

double sinksDeviceRateCorrection() {
  std::lock_guard<std::mutex> g(gSinkLock);
  return gRateCorrection;
}

int loadWavInput(const std::string &path, std::vector<int16_t> &out) {
  std::vector<int16_t> raw;
  int channels = 0, rateHz = 0;
  if (loadWavFrames(path, raw, &channels, &rateHz) != 0) return -1;
  // Two channels: the file's first two, or its one channel on both.
  const size_t frames = raw.size() / static_cast<size_t>(channels);
  out.assign(frames * 2, 0);
  for (size_t i = 0; i < frames; ++i) {
    out[2 * i] = raw[i * channels];
    out[2 * i + 1] = raw[i * channels + (channels > 1 ? 1 : 0)];
  }
  return 0;
}

int loadWavFrames(const std::string &path, std::vector<int16_t> &out, int *channels, int *rateHz) {
#if TARN_HAVE_SNDFILE
  SF_INFO info{};
  SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return -1;
  if (info.channels < 1 || info.frames <= 0) {
    sf_close(f);
    return -1;
  }
  out.assign(static_cast<size_t>(info.frames) * info.channels, 0);
  sf_count_t got = sf_readf_short(f, out.data(), info.frames);
  sf_close(f);
  if (got <= 0) return -1;
  out.resize(static_cast<size_t>(got) * info.channels);
  *channels = info.channels;
  *rateHz = info.samplerate;
  return 0;
#else
  (void)path;
  (void)out;
  (void)channels;
  (void)rateHz;
  return -1;
#endif
}

}  // namespace simcape

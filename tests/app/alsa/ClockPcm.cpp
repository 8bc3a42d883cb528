// A stand-in sound card for the ALSA sink's tests: an ALSA PCM plugin that
// consumes 16-bit stereo frames at 44100 Hz of wall-clock time, as a card's
// DAC would, and reports an underrun when it runs out of them. It plays
// nothing; an ALSA "file" PCM in front of it records what reaches it. With
// `stall_at MS` and `stall_ms MS` in its configuration it stops taking
// frames for that long, that far into playback, as a stalled device does.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct ClockPcm {
  snd_pcm_ioplug_t io;        // the plugin record ALSA works on (first member)
  int timer = -1;             // 1 ms timer: the poll descriptor
  uint64_t startNs = 0;       // when playback started
  snd_pcm_uframes_t base = 0; // hardware position at the start, frames
  uint64_t stallAtNs = 0;     // when into playback the device stalls
  uint64_t stallNs = 0;       // for how long, 0 = never
};

uint64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

ClockPcm *self(snd_pcm_ioplug_t *io) {
  return static_cast<ClockPcm *>(io->private_data);
}

int start(snd_pcm_ioplug_t *io) {
  ClockPcm *c = self(io);
  c->startNs = nowNs();
  c->base = io->hw_ptr;
  return 0;
}

int stop(snd_pcm_ioplug_t *) {
  return 0;
}

// Frames played since the start, as the wall clock goes; an underrun once
// the clock passes what was written.
snd_pcm_sframes_t pointer(snd_pcm_ioplug_t *io) {
  ClockPcm *c = self(io);
  const bool draining = io->state == SND_PCM_STATE_DRAINING;
  if (io->state != SND_PCM_STATE_RUNNING && !draining) {
    return static_cast<snd_pcm_sframes_t>(io->hw_ptr);
  }
  uint64_t elapsed = nowNs() - c->startNs;
  if (elapsed > c->stallAtNs)
    elapsed = elapsed < c->stallAtNs + c->stallNs ? c->stallAtNs : elapsed - c->stallNs;
  const uint64_t played = elapsed * io->rate / 1000000000u;
  uint64_t position = c->base + played;
  if (position > io->appl_ptr) {
    if (!draining) return -EPIPE;
    position = io->appl_ptr;  // drained: everything written has been played
  }
  return static_cast<snd_pcm_sframes_t>(position);  // whole count: no wrap to guess
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t *, const snd_pcm_channel_area_t *, snd_pcm_uframes_t,
                           snd_pcm_uframes_t size) {
  return static_cast<snd_pcm_sframes_t>(size);  // taken into the "card"
}

int pollRevents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int, unsigned short *revents) {
  uint64_t ticks;
  if (read(self(io)->timer, &ticks, sizeof ticks) < 0) {
  }
  *revents = (pfd[0].revents & POLLIN) ? POLLOUT : 0;
  return 0;
}

int closePcm(snd_pcm_ioplug_t *io) {
  ClockPcm *c = self(io);
  if (c->timer >= 0) close(c->timer);
  delete c;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t cb{};
  cb.start = start;
  cb.stop = stop;
  cb.pointer = pointer;
  cb.transfer = transfer;
  cb.poll_revents = pollRevents;
  cb.close = closePcm;
  return cb;
}();

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(tarnclock) {
  (void)root;
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  ClockPcm *c = new ClockPcm;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t *n = snd_config_iterator_entry(i);
    const char *id = nullptr;
    long ms = 0;
    if (snd_config_get_id(n, &id) < 0 || snd_config_get_integer(n, &ms) < 0 || ms < 0) continue;
    if (std::string(id) == "stall_at") c->stallAtNs = static_cast<uint64_t>(ms) * 1000000u;
    if (std::string(id) == "stall_ms") c->stallNs = static_cast<uint64_t>(ms) * 1000000u;
  }
  c->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  itimerspec every{{0, 1000000}, {0, 1000000}};
  if (c->timer < 0 || timerfd_settime(c->timer, 0, &every, nullptr) != 0) {
    if (c->timer >= 0) close(c->timer);
    delete c;
    return -errno;
  }
  c->io.version = SND_PCM_IOPLUG_VERSION;
  c->io.name = "wall-clock test card";
  c->io.callback = &kCallbacks;
  c->io.private_data = c;
  c->io.poll_fd = c->timer;
  c->io.poll_events = POLLIN;
  c->io.mmap_rw = 0;
  c->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;  // positions up to the boundary
  int err = snd_pcm_ioplug_create(&c->io, name, stream, mode);
  if (err < 0) {
    close(c->timer);
    delete c;
    return err;
  }
  static const unsigned int accesses[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE};
  if ((err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_ACCESS, 1, accesses)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&c->io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_CHANNELS, 2, 2)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_RATE, 44100, 44100)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 256,
                                             65536)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&c->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    snd_pcm_ioplug_delete(&c->io);
    return err;
  }
  *pcmp = c->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(tarnclock)
}

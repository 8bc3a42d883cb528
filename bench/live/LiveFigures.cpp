// Figures of the outside input, on this machine:
//   live-figures latency N   N OSC packets sent over loopback UDP to tarn's
//                            outside thread (the real one), at random moments;
//                            a stand-in of the block loop at the defaults (a
//                            half every 16 frames at 44100 Hz, polled every
//                            quarter half as the loop polls) drains the
//                            hand-over. Prints the distribution of the time
//                            from each packet's send to the start of the block
//                            in which it takes effect.
//   live-figures render MODE BLOCKS
//                            BLOCKS renders of 16 frames of the probe patch
//                            through the render host: MODE off (no outside
//                            input), idle (an empty hand-over) or flood (the
//                            hand-over refilled before each block at 10,000
//                            messages a second); run under callgrind by
//                            bench/live/live-figures.sh for its instruction counts.
//   live-figures flood PORT SECONDS RATE
//                            sends RATE OSC messages a second to 127.0.0.1:PORT.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/live/LiveInput.h"
#include "source/render.h"

namespace {

constexpr int kFrames = 16;  // audio frames per half at the defaults
constexpr double kHalfNs = 1e9 * kFrames / 44100.0;
constexpr uint64_t kPollNs = 90704;  // the block loop's sleep at the defaults

uint64_t nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

std::vector<uint64_t> gSent;     // send time of message i
std::vector<uint64_t> gLatency;  // ns from send to its block's start
uint64_t gBlockStart;            // start of the block being drained

void record(DnBase *, int, DnMessage *m) {
  const size_t i = static_cast<size_t>(msg_getFloat(m, 0));
  if (i < gSent.size()) gLatency.push_back(gBlockStart - gSent[i]);
}

int latency(int count) {
  LiveSettings s = {0, "127.0.0.1", nullptr, nullptr};
  const char *const receivers[] = {"level", nullptr};
  std::string error;
  if (live_open(&s, receivers, &error) != 0 || live_start(&error) != 0) {
    std::fprintf(stderr, "live-figures: %s\n", error.c_str());
    return 1;
  }
  gSent.assign(static_cast<size_t>(count), 0);
  std::atomic<bool> done(false);
  bool fifo = false;
  std::thread audio([&] {
    // As tarn's audio task: SCHED_FIFO 99 where the system allows it.
    struct sched_param param = {};
    param.sched_priority = 99;
    fifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    const uint64_t t0 = nowNs();
    uint64_t half = 1;
    DnBase context = {};
    context.blockStartTimestamp = 4;  // past the patch's first step
    while (!done.load()) {
      const uint64_t handOver = t0 + static_cast<uint64_t>(half * kHalfNs);
      if (nowNs() < handOver) {
        struct timespec ts = {0, static_cast<long>(kPollNs)};
        nanosleep(&ts, nullptr);
        continue;
      }
      gBlockStart = nowNs();
      live_drainIntoPatch(gLiveHandOver, &context, record);
      // A hand-over slept through counts as handled, as the loop takes the
      // newest half.
      while (t0 + static_cast<uint64_t>(half * kHalfNs) <= gBlockStart) half++;
    }
  });
  const int port = live_oscPort();
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> gapUs(500, 3000);
  for (int i = 0; i < count; i++) {
    // "/level" ",i" and the index, as an OSC sender writes it.
    unsigned char packet[16] = {'/', 'l', 'e', 'v', 'e', 'l', 0, 0, ',', 'i', 0, 0};
    const uint32_t be = htonl(static_cast<uint32_t>(i));
    std::memcpy(packet + 12, &be, 4);
    gSent[static_cast<size_t>(i)] = nowNs();
    sendto(fd, packet, sizeof packet, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
    std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  done.store(true);
  audio.join();
  live_stop();
  close(fd);
  std::sort(gLatency.begin(), gLatency.end());
  const size_t n = gLatency.size();
  if (n == 0) return 1;
  auto at = [&](double q) {
    return gLatency[std::min(n - 1, static_cast<size_t>(q * n))] / 1000.0;
  };
  size_t within = 0;
  const double bound = (kHalfNs + kPollNs) / 1000.0;
  for (uint64_t l : gLatency) within += l / 1000.0 <= bound;
  std::printf(
      "latency from send to the start of the block of effect, %zu of %d messages\n"
      "(block loop stand-in on %s, outside thread on its own scheduling):\n",
      n, count, fifo ? "SCHED_FIFO 99" : "ordinary scheduling");
  std::printf(
      "  min %.1f us, median %.1f us, p90 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us\n",
      at(0), at(0.5), at(0.9), at(0.99), at(0.999), gLatency[n - 1] / 1000.0);
  std::printf("  one block plus one poll: %.1f us; within it: %zu (%.2f %%)\n", bound, within,
              100.0 * within / n);
  std::printf("  histogram (50 us bins):");
  size_t beyond = 0;
  for (int b = 0; b < 12; b++) {
    size_t c = 0;
    for (uint64_t l : gLatency) c += l >= b * 50000ull && l < (b + 1) * 50000ull;
    std::printf(" %d-%d:%zu", b * 50, (b + 1) * 50, c);
  }
  for (uint64_t l : gLatency) beyond += l >= 600000ull;
  std::printf(" 600+:%zu\n", beyond);
  return 0;
}

int renders(const char *mode, int blocks) {
  gNumAudioChannels = 2;
  if (!initialise_render(8, 2, 8, kFrames, 22050.0f, 44100.0f, nullptr)) return 1;
  static LiveHandOver h;
  const bool flood = std::strcmp(mode, "flood") == 0;
  if (std::strcmp(mode, "off") != 0) {
    live_handOverInit(&h, false);
    gLiveHandOver = &h;
  }
  std::vector<float> in(2 * kFrames), out(2 * kFrames);
  // 10,000 messages a second at 2756.25 blocks a second: 3.63 a block.
  double owed = 0;
  for (int b = 0; b < blocks; b++) {
    if (flood) {
      for (owed += 10000.0 * kFrames / 44100.0; owed >= 1.0; owed -= 1.0) {
        LiveEvent e;
        live_initEvent(&e, 0);
        live_addFloat(&e, static_cast<float>(b % 100) / 100.0f);
        live_ringPush(&h.incoming, &e);
      }
    }
    render(0, kFrames, in.data(), out.data(), nullptr, nullptr);
  }
  std::printf("%s: %d blocks, %llu messages delivered\n", mode, blocks,
              static_cast<unsigned long long>(h.delivered));
  cleanup_render();
  return 0;
}

// Sends /level messages to 127.0.0.1:port at `rate` a second for `seconds`.
int flood(int port, double seconds, double rate) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const unsigned char packet[16] = {'/', 'l', 'e', 'v', 'e',  'l',  0, 0,
                                    ',', 'f', 0,   0,   0x3e, 0x80, 0, 0};
  const uint64_t t0 = nowNs();
  const uint64_t total = static_cast<uint64_t>(seconds * rate);
  for (uint64_t i = 0; i < total; i++) {
    const uint64_t due = t0 + static_cast<uint64_t>(i * 1e9 / rate);
    while (nowNs() < due) {
      struct timespec ts = {0, 20000};
      nanosleep(&ts, nullptr);
    }
    sendto(fd, packet, sizeof packet, 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
  }
  std::printf("sent %llu messages in %.2f s\n", static_cast<unsigned long long>(total),
              (nowNs() - t0) / 1e9);
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && std::strcmp(argv[1], "flood") == 0) {
    return flood(std::atoi(argv[2]), std::atof(argv[3]), std::atof(argv[4]));
  }
  if (argc == 3 && std::strcmp(argv[1], "latency") == 0) return latency(std::atoi(argv[2]));
  if (argc == 4 && std::strcmp(argv[1], "render") == 0) return renders(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: live-figures latency N | live-figures render off|idle|flood BLOCKS |\n"
               "       live-figures flood PORT SECONDS RATE\n");
  return 2;
}

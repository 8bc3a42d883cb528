/*
 * Runs one thread that polls a wake pipe, a UDP socket and a MIDI device, decodes what arrives
 * into LiveEvents and pushes them into the incoming ring. The same thread empties the applied ring
 * into the events log. All state sits in gInput, and the calls go live_open, live_start,
 * live_stop. live_stop joins the thread before it touches the log and the rings, so each ring
 * keeps a single thread at either end.
 */
#include "source/live/LiveInput.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "source/live/EventsFormat.h"
#include "source/live/MidiDevice.h"
#include "source/live/MidiParser.h"
#include "source/live/OscPacket.h"

namespace {

constexpr int kPollMs = 20;         // the thread's longest sleep: how late the log may be
constexpr size_t kMaxReports = 64;  // refusals reported one by one; then only counted
constexpr int kBatch = 256;         // packets or reads handled between two polls

typedef struct LiveInput {
  LiveHandOver handOver;              // shared with the audio task
  const char *const *receivers;       // the patch's receiver names
  int oscFd;                          // UDP socket, or -1
  int midiFd;                         // MIDI device, or -1
  const char *midiName;               // as given, or null
  bool oscOn;                         // OSC was asked for
  FILE *log;                          // events log, or null
  const char *logPath;                // as given
  bool logFailed;                     // a write to the log failed
  int logError;                       // errno of that failure
  int wakeFds[2];                     // pipe that ends the thread's poll
  std::thread thread;                 // the outside thread
  bool running;                       // thread started
  MidiParser midi;                    // parser state of the device's stream
  MidiReceivers midiReceivers;        // the patch's MIDI receivers
  uint64_t refused[kOscNumOutcomes];  // OSC packets by outcome
  std::set<std::string> reported;     // outcome and address of each refusal reported
  bool reportsCapped;                 // the cap's line was printed
  uint64_t droppedReported;           // ring drops already reported
  time_t droppedReportedAt;           // when the last drop report was printed
  uint64_t lastFrame32;               // last applied frame, as the audio task stamps it (32 bits)
  uint64_t frameHigh;                 // the wraps of the 32-bit clock, times 2^32
} LiveInput;

// Static storage, so the counters, the flags and the log pointer start at zero without live_open
// setting them.
LiveInput gInput;

uint64_t monotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The result is ignored because live_ringPush counts a refused record in dropped, which
// reportDrops and live_stop print.
void handOver(const LiveEvent *e) {
  live_ringPush(&gInput.handOver.incoming, e);
}

// Prints one line per pair of outcome and address. The set of pairs stops growing at kMaxReports,
// so a sender that keeps changing addresses can fill neither memory nor standard error.
void reportRefusal(OscOutcome outcome, const std::string &address, char badType) {
  const std::string key = std::to_string(outcome) + " " + address;
  // Looked up before the cap is tested, so a repeat of something already reported does not bring
  // out the cap's line.
  if (gInput.reported.count(key) != 0) return;
  if (gInput.reported.size() >= kMaxReports) {
    if (!gInput.reportsCapped) {
      std::fprintf(stderr, "tarn: OSC: further refusals are counted, not reported\n");
      gInput.reportsCapped = true;
    }
    return;
  }
  gInput.reported.insert(key);
  if (outcome == kOscUnsupportedType) {
    std::fprintf(stderr,
                 "tarn: OSC %s: refused: an argument of type '%c' (f, i, d, h, s, S are taken)\n",
                 address.c_str(), badType);
  } else if (address.empty()) {
    std::fprintf(stderr, "tarn: OSC: refused: %s\n", osc_outcomeText(outcome));
  } else {
    std::fprintf(stderr, "tarn: OSC %s: refused: %s\n", address.c_str(), osc_outcomeText(outcome));
  }
}

void receiveOsc() {
  unsigned char packet[kOscMaxPacket];
  // A bounded batch: under a flood the thread still returns to its poll,
  // where it sees the stop and writes the log.
  for (int batch = 0; batch < kBatch; batch++) {
    struct sockaddr_storage from;
    // Set afresh for each packet, since recvfrom overwrites it with the length of the sender's
    // address.
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC: the packet's whole size, so an oversized one is known as such.
    const ssize_t got = recvfrom(gInput.oscFd, packet, sizeof packet, MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<struct sockaddr *>(&from), &fromLength);
    // An empty queue ends the batch here with EAGAIN; any other error ends it too, and the next
    // poll decides when to try again.
    if (got < 0) return;
    const uint64_t arrival = monotonicNs();
    LiveEvent e;
    std::string address;
    char badType = 0;
    const OscOutcome outcome =
        osc_readPacket(packet, static_cast<size_t>(got), gInput.receivers, &e, &address, &badType);
    if (outcome == kOscMessage) {
      e.arrivalNs = arrival;
      handOver(&e);
      continue;
    }
    gInput.refused[outcome]++;
    if (outcome == kOscReceiversQuery) {
      const std::string reply = osc_receiversReply(gInput.receivers);
      // Sent once without waiting: a reply the socket cannot take is lost, and the thread goes on
      // receiving.
      sendto(gInput.oscFd, reply.data(), reply.size(), MSG_DONTWAIT,
             reinterpret_cast<struct sockaddr *>(&from), fromLength);
      continue;
    }
    reportRefusal(outcome, address, badType);
  }
}

void closeMidi(const char *why) {
  std::fprintf(stderr, "tarn: MIDI %s: %s; no more MIDI input\n", gInput.midiName, why);
  close(gInput.midiFd);
  // With -1, run leaves the device out of its next poll, where an ended input would wake it again
  // and again, and closeAll does not close the descriptor twice.
  gInput.midiFd = -1;
}

void readMidi() {
  unsigned char bytes[256];
  for (int batch = 0; batch < kBatch; batch++) {
    const ssize_t got = read(gInput.midiFd, bytes, sizeof bytes);
    if (got == 0) {
      closeMidi("end of input");
      return;
    }
    if (got < 0) {
      // Neither is a failure: the device stays open and the next poll comes back to it.
      if (errno == EAGAIN || errno == EINTR) return;
      closeMidi(std::strerror(errno));
      return;
    }
    // One time serves all bytes of this read.
    const uint64_t arrival = monotonicNs();
    for (ssize_t i = 0; i < got; i++) {
      MidiMessage m;
      LiveEvent e;
      // The parser state lives in gInput.midi, outside this loop, so a message may begin in one
      // read and end in the next.
      if (midi_feed(&gInput.midi, bytes[i], &m) && midi_toEvent(&m, &gInput.midiReceivers, &e)) {
        e.arrivalNs = arrival;
        handOver(&e);
      }
    }
  }
}

// Must be called straight after the failed call, before another one changes errno. Callers test
// logFailed first, so the first error is the one kept.
void logFailure() {
  gInput.logFailed = true;
  gInput.logError = errno;
}

// Writes what the audio task applied since the last call.
void writeLog() {
  LiveRing *applied = &gInput.handOver.applied;
  bool wrote = false;
  for (const LiveEvent *e = live_ringPeek(applied); e != nullptr; e = live_ringPeek(applied)) {
    // The audio task stamps 32-bit frames; frames only grow, so a smaller one has wrapped.
    if (e->frame < gInput.lastFrame32) gInput.frameHigh += 1ull << 32;
    gInput.lastFrame32 = e->frame;
    const std::string line = live_formatEvent(e, gInput.frameHigh + e->frame, gInput.receivers);
    // Released only once the line is built, because e points into the ring's slot. Records are
    // released even after a write has failed, so the ring does not fill up.
    live_ringRelease(applied);
    if (!gInput.logFailed && std::fputs(line.c_str(), gInput.log) < 0) logFailure();
    wrote = true;
  }
  // Flushed once per batch rather than per line, so the file keeps up with the patch at little
  // cost.
  if (wrote && !gInput.logFailed && std::fflush(gInput.log) != 0) logFailure();
}

void reportDrops() {
  // This thread is the producer that counts the drops, so a plain read is enough.
  const uint64_t dropped = gInput.handOver.incoming.dropped;
  if (dropped == gInput.droppedReported) return;
  const time_t now = time(nullptr);
  // The first report goes out at once, later ones at most once per clock second. A count held back
  // stays unequal to droppedReported and is looked at again after the next poll.
  if (gInput.droppedReported != 0 && now == gInput.droppedReportedAt) return;
  std::fprintf(stderr, "tarn: outside messages: the hand-over is full: %llu dropped so far\n",
               static_cast<unsigned long long>(dropped));
  gInput.droppedReported = dropped;
  gInput.droppedReportedAt = now;
}

void run() {
  for (;;) {
    // Rebuilt on every round because readMidi may have closed the device. The wake pipe is always
    // entry 0; the others take the next free places.
    struct pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {gInput.wakeFds[0], POLLIN, 0};
    const int oscAt = gInput.oscFd >= 0 ? static_cast<int>(n) : -1;
    if (oscAt >= 0) fds[n++] = {gInput.oscFd, POLLIN, 0};
    const int midiAt = gInput.midiFd >= 0 ? static_cast<int>(n) : -1;
    if (midiAt >= 0) fds[n++] = {gInput.midiFd, POLLIN, 0};
    const int ready = poll(fds, n, kPollMs);
    // An interrupted poll leaves no events set, so the round goes on to the reports and the log.
    if (ready < 0 && errno != EINTR) break;
    // A wake ends the thread even with input waiting; live_stop writes the rest of the log after
    // the join.
    if (fds[0].revents != 0) break;
    // Any event counts, not just POLLIN: an error or hang-up has to reach the read call, which
    // fetches or reports it.
    if (oscAt >= 0 && fds[oscAt].revents != 0) receiveOsc();
    if (midiAt >= 0 && fds[midiAt].revents != 0) readMidi();
    reportDrops();
    if (gInput.log != nullptr) writeLog();
  }
}

std::string hostPort(const struct sockaddr_storage &address) {
  char text[INET6_ADDRSTRLEN] = "?";
  unsigned port = 0;
  if (address.ss_family == AF_INET6) {
    const auto *a = reinterpret_cast<const struct sockaddr_in6 *>(&address);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    return std::string("[") + text + "]:" + std::to_string(port);
  }
  const auto *a = reinterpret_cast<const struct sockaddr_in *>(&address);
  inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
  port = ntohs(a->sin_port);
  return std::string(text) + ":" + std::to_string(port);
}

int openOsc(const LiveSettings *s, std::string *error) {
  struct sockaddr_storage address;
  std::memset(&address, 0, sizeof address);
  socklen_t length = 0;
  auto *v4 = reinterpret_cast<struct sockaddr_in *>(&address);
  auto *v6 = reinterpret_cast<struct sockaddr_in6 *>(&address);
  // v4 and v6 view the same zeroed storage. inet_pton returns 1 only for a numeric address of the
  // given family, so no host name is ever looked up.
  if (inet_pton(AF_INET, s->oscHost, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(s->oscPort));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, s->oscHost, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(s->oscPort));
    length = sizeof *v6;
  } else {
    *error = std::string("--osc-host: '") + s->oscHost + "' is not a numeric IPv4 or IPv6 address";
    return 1;
  }
  const int fd = socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&address), length) != 0) {
    *error = "--osc-port: cannot receive on " + hostPort(address) + ": " + std::strerror(errno);
    // Closed after the message is built, since close may change errno.
    if (fd >= 0) close(fd);
    return 1;
  }
  length = sizeof address;
  // Asked back from the socket because with port 0 the system has chosen the number.
  getsockname(fd, reinterpret_cast<struct sockaddr *>(&address), &length);
  std::printf("OSC: listening on %s\n", hostPort(address).c_str());
  // Flushed at once, as output to a pipe would otherwise wait in the buffer.
  std::fflush(stdout);
  gInput.oscFd = fd;
  return 0;
}

void closeAll() {
  if (gInput.oscFd >= 0) close(gInput.oscFd);
  if (gInput.midiFd >= 0) close(gInput.midiFd);
  if (gInput.wakeFds[0] >= 0) close(gInput.wakeFds[0]);
  if (gInput.wakeFds[1] >= 0) close(gInput.wakeFds[1]);
  gInput.oscFd = gInput.midiFd = gInput.wakeFds[0] = gInput.wakeFds[1] = -1;
}

}  // namespace

int live_open(const LiveSettings *s, const char *const *receivers, std::string *error) {
  gInput.receivers = receivers;
  // Set before anything can fail: closeAll closes whatever is not negative, and 0 is a valid
  // descriptor.
  gInput.oscFd = gInput.midiFd = -1;
  gInput.wakeFds[0] = gInput.wakeFds[1] = -1;
  gInput.midiName = s->midiDevice;
  gInput.oscOn = s->oscPort >= 0;
  gInput.logPath = s->eventsLog;
  midi_init(&gInput.midi);
  midi_findReceivers(&gInput.midiReceivers, receivers);
  if (s->eventsLog != nullptr) {
    gInput.log = std::fopen(s->eventsLog, "w");
    if (gInput.log == nullptr) {
      *error =
          std::string("--events-log: cannot write '") + s->eventsLog + "': " + std::strerror(errno);
      return 1;
    }
  }
  if (s->oscPort >= 0 && openOsc(s, error) != 0) {
    closeAll();
    return 1;
  }
  if (s->midiDevice != nullptr) {
    std::string why;
    gInput.midiFd = midi_openDevice(s->midiDevice, &why);
    if (gInput.midiFd < 0) {
      *error = std::string("--midi: cannot read '") + s->midiDevice + "': " + why;
      closeAll();
      return 1;
    }
  }
  if (pipe2(gInput.wakeFds, O_CLOEXEC) != 0 ||
      !live_handOverInit(&gInput.handOver, s->eventsLog != nullptr)) {
    *error = std::string("cannot set up the outside input: ") + std::strerror(errno);
    closeAll();
    return 1;
  }
  // Set last, so it never points to a hand-over whose set-up failed.
  gLiveHandOver = &gInput.handOver;
  return 0;
}

int live_oscPort() {
  if (gInput.oscFd < 0) return -1;
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  if (getsockname(gInput.oscFd, reinterpret_cast<struct sockaddr *>(&address), &length) != 0)
    return -1;
  return ntohs(address.ss_family == AF_INET6
                   ? reinterpret_cast<const struct sockaddr_in6 *>(&address)->sin6_port
                   : reinterpret_cast<const struct sockaddr_in *>(&address)->sin_port);
}

int live_start(std::string *error) {
  // std::thread reports failure by throwing; the exception is turned into the return value the
  // other calls use.
  try {
    gInput.thread = std::thread(run);
  } catch (const std::exception &e) {
    *error = std::string("cannot start the outside input thread: ") + e.what();
    return 1;
  }
  // Set only when the thread exists, so live_stop does not join one that never started.
  gInput.running = true;
  return 0;
}

int live_stop() {
  if (gInput.running) {
    const char wake = 1;
    if (write(gInput.wakeFds[1], &wake, 1) != 1) {
      // The pipe is empty and ours: a failed write leaves only the poll timeout.
    }
    gInput.thread.join();
    gInput.running = false;
  }
  int status = 0;
  if (gInput.log != nullptr) {
    // After the join this thread is the applied ring's only consumer. The audio task must have
    // ended by now, or records it pushes later would be missed.
    writeLog();
    // fclose writes out what is still buffered, so it can fail even when every fputs succeeded.
    if (std::fclose(gInput.log) != 0 && !gInput.logFailed) logFailure();
    gInput.log = nullptr;
    if (gInput.logFailed || gInput.handOver.appliedLost != 0) {
      std::fprintf(stderr, "tarn: --events-log: '%s' is incomplete: %s\n", gInput.logPath,
                   gInput.logFailed ? std::strerror(gInput.logError)
                                    : "the audio task applied more than it could hand back");
      status = 1;
    }
  }
  uint64_t refused = 0;
  // Earlier outcomes are left out, so the order of the OscOutcome values decides what counts as
  // refused.
  for (int k = kOscUnknownReceiver; k < kOscNumOutcomes; k++) refused += gInput.refused[k];
  const uint64_t dropped = gInput.handOver.incoming.dropped;
  if (gInput.oscOn || gInput.midiName != nullptr) {
    std::fprintf(stderr,
                 "tarn: outside messages: %llu delivered, %llu refused, %llu dropped (the "
                 "hand-over was full)\n",
                 static_cast<unsigned long long>(gInput.handOver.delivered),
                 static_cast<unsigned long long>(refused),
                 static_cast<unsigned long long>(dropped));
  }
  // Cleared before the rings are freed, so the pointer never leads to released slots.
  gLiveHandOver = nullptr;
  closeAll();
  live_handOverFree(&gInput.handOver);
  return status;
}

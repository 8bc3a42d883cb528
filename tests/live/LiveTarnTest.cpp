// tarn with a patch that has receivers, run as a user would on the
// simulated cape in lockstep: OSC messages and MIDI bytes reach the patch,
// refusals are reported once per address, the events log replayed by
// wex-render gives tarn's line output exactly, and the options are checked.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/TarnProcess.h"

namespace {

// A running program with its standard output and error read through pipes.
struct Running {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  std::string outText, errText;
};

std::vector<std::string> launcher() {
  std::vector<std::string> words;
#ifdef TARN_TARGET_EMULATOR
  std::stringstream list(TARN_TARGET_EMULATOR);
  for (std::string w; std::getline(list, w, '|');) words.push_back(w);
#endif
  return words;
}

// The program's path, looked up in PATH when the name has no folder.
std::string inPath(const std::string &name) {
  if (name.find('/') != std::string::npos) return name;
  std::stringstream dirs(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return name;
}

Running start(const std::string &program, const std::vector<std::string> &args,
              const std::map<std::string, std::string> &env) {
  std::vector<std::string> words = launcher();
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  Running r;
  r.pid = fork();
  if (r.pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (chdir(TARN_BIN_DIR) != 0) _exit(126);
    setenv("TARN_RT_SCHED", "other", 1);
    for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  r.out = out[0];
  r.err = err[0];
  return r;
}

// Reads what is there within `ms`; true when the fd has ended.
bool readSome(int fd, std::string *into, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0) return true;
  into->append(buffer, static_cast<size_t>(got));
  return false;
}

// The port of the "OSC: listening on 127.0.0.1:PORT" line, 0 when it never comes.
int listeningPort(Running *r) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    const size_t at = r->outText.find("OSC: listening on 127.0.0.1:");
    if (at != std::string::npos && r->outText.find('\n', at) != std::string::npos) {
      return std::atoi(r->outText.c_str() + at + 28);
    }
    if (readSome(r->out, &r->outText, 100)) break;
  }
  return 0;
}

// Stops the program with SIGINT; its exit status, or -1.
int stop(Running *r) {
  kill(r->pid, SIGINT);
  bool outDone = false, errDone = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((!outDone || !errDone) && std::chrono::steady_clock::now() < until) {
    if (!outDone) outDone = readSome(r->out, &r->outText, 20);
    if (!errDone) errDone = readSome(r->err, &r->errText, 20);
  }
  int status = 0;
  waitpid(r->pid, &status, 0);
  close(r->out);
  close(r->err);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A UDP socket on 127.0.0.1 that sends to `port`.
struct Sender {
  int fd;
  struct sockaddr_in to;
  explicit Sender(int port) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in self = {};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<struct sockaddr *>(&self), sizeof self);
    to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Sender() { close(fd); }
  void send(const std::string &bytes) {
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
  }
  void send(lo_message m, const char *path) {
    size_t size = 0;
    void *bytes = lo_message_serialise(m, path, nullptr, &size);
    send(std::string(static_cast<const char *>(bytes), size));
    std::free(bytes);
    lo_message_free(m);
  }
};

lo_message floats(std::initializer_list<float> values) {
  lo_message m = lo_message_new();
  for (float v : values) lo_message_add_float(m, v);
  return m;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Waits until the log holds `n` lines (the audio task has applied that many
// messages), up to a minute on a busy machine.
void waitForLines(const std::string &log, size_t n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines(readFile(log)).size() < n && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::map<std::string, std::string> lockstep(const std::string &wav) {
  return {{"TARN_SIM_CLOCK", "lockstep"},
          {"TARN_SIM_AUDIO_OUT", wav.empty() ? "null" : "wav:" + wav}};
}

TEST(LiveTarn, OscReachesThePatchAndTheLogReplaysToTheSameLineOutput) {
#if !TARN_HAVE_SNDFILE
  GTEST_SKIP() << "no WAV sink in this build";
#endif
  const std::string dir = makeTempDir("live");
  const std::string wav = dir + "/live.wav", log = dir + "/live.events";
  Running tarn = start(TARN_PROBE, {"--osc-port", "0", "--events-log", log}, lockstep(wav));
  const int port = listeningPort(&tarn);
  ASSERT_GT(port, 0) << tarn.outText;
  {
    Sender s(port);
    // The receivers' names come back to the sender.
    s.send(lo_message_new(), "/tarn/receivers");
    std::string reply;
    readSome(s.fd, &reply, 10000);
    ASSERT_FALSE(reply.empty());
    int result = 0;
    lo_message m = lo_message_deserialise(&reply[0], reply.size(), &result);
    ASSERT_NE(m, nullptr);
    ASSERT_STREQ(lo_message_get_types(m), "sss");
    EXPECT_STREQ(reinterpret_cast<const char *>(lo_message_get_argv(m)[0]), "level");
    EXPECT_STREQ(reinterpret_cast<const char *>(lo_message_get_argv(m)[2]), "notein");
    lo_message_free(m);

    const float levels[] = {0.25f, -0.5f, 0.125f, 0.75f};
    for (float v : levels) {
      s.send(floats({v}), "/level");
      lo_message pair = lo_message_new();
      lo_message_add_string(pair, "x");
      lo_message_add_int32(pair, static_cast<int>(v * 8));
      s.send(pair, "/pair");
      // Refusals, each address reported once however often it comes.
      s.send(floats({1}), "/nope");
      lo_message t = lo_message_new();
      lo_message_add_true(t);
      s.send(t, "/level");
      s.send(std::string("not osc"));
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    waitForLines(log, 8);
    // The run goes on a little beyond the last message.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(stop(&tarn), 0) << tarn.errText;
  EXPECT_EQ(
      count(tarn.errText, "tarn: OSC /nope: refused: no receiver of that name in the patch\n"), 1u)
      << tarn.errText;
  EXPECT_EQ(count(tarn.errText, "tarn: OSC /level: refused: an argument of type 'T'"), 1u)
      << tarn.errText;
  EXPECT_EQ(count(tarn.errText, "tarn: OSC: refused: not an OSC message\n"), 1u) << tarn.errText;
  EXPECT_NE(tarn.errText.find("tarn: outside messages: 8 delivered, 12 refused, 0 dropped"),
            std::string::npos)
      << tarn.errText;

  // One line per delivered message, at step starts, in order.
  const std::vector<std::string> logged = lines(readFile(log));
  ASSERT_EQ(logged.size(), 8u) << readFile(log);
  uint64_t last = 0;
  for (size_t i = 0; i < logged.size(); i++) {
    uint64_t frame = std::strtoull(logged[i].c_str(), nullptr, 10);
    EXPECT_EQ(frame % 4, 0u) << logged[i];
    EXPECT_GE(frame, last) << logged[i];
    last = frame;
    EXPECT_NE(logged[i].find(i % 2 == 0 ? " level " : " pair \"x\" "), std::string::npos)
        << logged[i];
  }

  // The replay: tarn's line output after the lead is the offline render.
  Wav got = readWav(wav);
  ASSERT_TRUE(got.ok);
  const size_t lead = 2 * 16 * 2;  // two halves of 16 frames, two channels
  const size_t frames = (got.samples.size() - lead) / 2;
  ASSERT_GT(frames, last + 64) << "the run ended before its last message";
  const std::string replay = dir + "/replay.wav";
  ProcessSpec render;
  render.program = WEX_RENDER_PROBE;
  render.args = {"--events", log, "--frames", std::to_string(frames), "--pcm16", "--wav", replay};
  const ProcessResult r = runProcess(render);
  ASSERT_EQ(r.status, 0) << r.err;
  Wav want = readWav(replay);
  ASSERT_TRUE(want.ok);
  ASSERT_EQ(want.samples.size(), frames * 2);
  size_t differing = 0, firstDiff = 0;
  for (size_t i = 0; i < want.samples.size(); i++) {
    if (got.samples[lead + i] != want.samples[i] && differing++ == 0) firstDiff = i;
  }
  EXPECT_EQ(differing, 0u) << "first at frame " << firstDiff / 2 << " channel " << firstDiff % 2;
  // And the messages did change the sound: channel 0 ends at the last level.
  EXPECT_NE(want.samples[want.samples.size() - 2], 0);
}

TEST(LiveTarn, MidiFromAFifoReachesItsReceivers) {
  const std::string dir = makeTempDir("midi");
  const std::string fifo = dir + "/midi", log = dir + "/midi.events";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Running tarn = start(TARN_PROBE, {"--midi", fifo, "--events-log", log}, lockstep(""));
  // Wait until tarn has the FIFO open, then write as a controller would.
  const int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const unsigned char bytes[] = {0x42,                        // garbage before any status
                                 0x90, 60, 100,  62,   0,     // note on, running status
                                 0xF0, 1,  2,    3,    0xF7,  // sysex
                                 0x81, 60, 0xF8, 64,          // note off on channel 2, a clock byte
                                 0xB0, 7,  90,   0xE0, 0,
                                 64};  // no ctlin or bendin in the patch
  ASSERT_EQ(write(fd, bytes, sizeof bytes), static_cast<ssize_t>(sizeof bytes));
  waitForLines(log, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(stop(&tarn), 0) << tarn.errText;
  close(fd);
  const std::vector<std::string> logged = lines(readFile(log));
  ASSERT_EQ(logged.size(), 3u) << readFile(log);
  const char *want[] = {" notein 60 100 1", " notein 62 0 1", " notein 60 0 2"};
  for (int i = 0; i < 3; i++) {
    const size_t at = logged[i].find(' ');
    EXPECT_EQ(logged[i].substr(at), want[i]);
  }
}

TEST(LiveTarn, BadOptionValuesStopBeforeAnyHardwareWithStatus1) {
  // A port that is taken.
  const int taken = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<struct sockaddr *>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  getsockname(taken, reinterpret_cast<struct sockaddr *>(&a), &length);
  const std::string port = std::to_string(ntohs(a.sin_port));

  struct Bad {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string kTry = "Try 'tarn --help'.\n";
  const Bad cases[] = {
      {{"--osc-port", "abc"}, "tarn: --osc-port: 'abc' is not a number\n" + kTry},
      {{"--osc-port", "65536"},
       "tarn: --osc-port: the port must be from 0 to 65535, not 65536\n" + kTry},
      {{"--osc-port", "-1"}, "tarn: --osc-port: the port must be from 0 to 65535, not -1\n" + kTry},
      {{"--osc-port", ""}, "tarn: --osc-port: '' is not a number\n" + kTry},
      {{"--osc-port", "9000x"}, "tarn: --osc-port: '9000x' is not a number\n" + kTry},
      {{"--osc-port", "0", "--osc-host", "localhost"},
       "tarn: --osc-host: 'localhost' is not a numeric IPv4 or IPv6 address\n" + kTry},
      {{"--osc-port", "0", "--osc-host", "127.0.0.1:9000"},
       "tarn: --osc-host: '127.0.0.1:9000' is not a numeric IPv4 or IPv6 address\n" + kTry},
      {{"--osc-host", "127.0.0.1"}, "tarn: --osc-host: OSC is off without --osc-port\n" + kTry},
      {{"--osc-port", port},
       "tarn: --osc-port: cannot receive on 127.0.0.1:" + port + ": Address already in use\n"},
      {{"--osc-port", "0", "--osc-host", "192.0.2.1"},
       "tarn: --osc-port: cannot receive on 192.0.2.1:0: Cannot assign requested address\n"},
      {{"--midi", "/nonexistent/midi"},
       "tarn: --midi: cannot read '/nonexistent/midi': /nonexistent/midi: No such file or "
       "directory\n"},
      {{"--midi", "hw:x"},
       "tarn: --midi: 'hw:x' is not a raw MIDI name of the form hw:CARD,DEVICE\n" + kTry},
      {{"--midi", ""}, "tarn: --midi needs a device\n" + kTry},
      {{"--events-log", ""}, "tarn: --events-log needs a file\n" + kTry},
      {{"--events-log", "/nonexistent/live.events"},
       "tarn: --events-log: cannot write '/nonexistent/live.events': No such file or directory\n"},
  };
  for (const Bad &k : cases) {
    std::string name;
    for (const std::string &arg : k.args) name += " " + arg;
    SCOPED_TRACE(name);
    ProcessSpec spec;
    std::vector<std::string> words = launcher();
    words.push_back(TARN_PROBE);
    spec.program = inPath(words[0]);
    spec.args.assign(words.begin() + 1, words.end());
    spec.args.insert(spec.args.end(), k.args.begin(), k.args.end());
    spec.workDir = TARN_BIN_DIR;
    spec.env = lockstep("");
    const std::string dir = makeTempDir("refused");
    spec.env["TARN_SIM_TRACE"] = dir + "/trace.jsonl";
    // A sink file left by an earlier run must come through untouched.
    const std::string wav = dir + "/earlier.wav";
    const std::string earlier = "an earlier run's sound";
    {
      FILE *f = std::fopen(wav.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(earlier.c_str(), f);
      std::fclose(f);
    }
    spec.env["TARN_SIM_AUDIO_OUT"] = "wav:" + wav;
    const ProcessResult r = runProcess(spec);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, k.error);
    // The simulated cape never started: no trace, and the sink was not opened.
    EXPECT_NE(access(spec.env["TARN_SIM_TRACE"].c_str(), F_OK), 0) << "the cape was started";
    EXPECT_EQ(readFile(wav), earlier) << "the WAV sink was opened";
  }
  close(taken);
}

}  // namespace

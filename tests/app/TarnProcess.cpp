/*
 * Runs a program as a child process, records how it ended, and parses the files such runs leave
 * behind. runProcess sends the child's output to files in a fresh directory, polls until the child
 * ends or its time is up, and reads those files back afterwards. Using files rather than pipes
 * means the child can't block on a full pipe, and the output can be searched while it still runs.
 * The trace and WAV readers work on the files independently of any process.
 */
#include "tests/app/TarnProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace {

double now() {
  using namespace std::chrono;
  // A steady clock, so setting the system time during a run can't distort the measured durations.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// True once the process catches `sig` (its handler is installed), read
// from the kernel's view of the process, so a test's Ctrl-C never lands on
// the default action while the program is still starting.
bool catches(pid_t pid, int sig) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.compare(0, 7, "SigCgt:") == 0) {
      // The rest of the line is a hexadecimal mask in which signal n has bit n - 1: SIGTERM, 15,
      // is bit 14, so a mask of 4000 means it is caught.
      unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (mask >> (sig - 1)) & 1u;
    }
  }
  return false;
}

}  // namespace

std::string readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  // A file that can't be opened gives an empty string, the same as an empty file.
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string makeTempDir(const std::string &stem) {
  // The process id separates test programs running side by side, the counter the calls within one
  // of them.
  static std::atomic<int> counter{0};
  std::string base = ::testing::TempDir();
  if (base.empty() || base.back() != '/') base += '/';
  for (;;) {
    std::string dir =
        base + "tarn-" + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    if (mkdir(dir.c_str(), 0755) == 0) return dir;
    // A directory left by an earlier process with the same id only costs another turn with the
    // next number. Any other error would repeat, so the base directory is returned instead.
    if (errno != EEXIST) return base;
  }
}

ProcessResult runProcess(const ProcessSpec &spec) {
  ProcessResult r;
  std::string dir = makeTempDir("io");
  std::string outPath = dir + "/stdout", errPath = dir + "/stderr";

  std::vector<std::string> argStore{spec.program};
  argStore.insert(argStore.end(), spec.args.begin(), spec.args.end());
  std::vector<char *> argv;
  // Pointers are taken only after argStore is complete, since growing the vector could move the
  // strings. It must outlive the execve call, and so must envStore below.
  for (auto &a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char **e = environ; *e != nullptr; e++) {
    const char *eq = std::strchr(*e, '=');
    const bool replaced =
        eq != nullptr && spec.env.count(std::string(*e, static_cast<size_t>(eq - *e))) != 0;
    // Inherited TARN_SIM_ variables are dropped so the caller's shell can't affect a test, and
    // names that spec.env sets are dropped so that none appears twice.
    if (std::strncmp(*e, "TARN_SIM_", 9) != 0 && !replaced) envStore.push_back(*e);
  }
  for (const auto &kv : spec.env) envStore.push_back(kv.first + "=" + kv.second);
  std::vector<char *> envp;
  for (auto &e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Close-on-exec makes this pipe report the outcome of execve: success closes the child's end
  // without a byte, failure sends errno through it.
  int execPipe[2];
  if (outFd < 0 || errFd < 0 || pipe2(execPipe, O_CLOEXEC) != 0) return r;

  const double start = now();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (!spec.workDir.empty() && chdir(spec.workDir.c_str()) != 0) _exit(127);
    dup2(outFd, 1);
    dup2(errFd, 2);
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    // An ignored signal stays ignored across execve, whereas a handler would be reset to the
    // default.
    if (spec.sigintIgnored) signal(SIGINT, SIG_IGN);
    execve(spec.program.c_str(), argv.data(), envp.data());
    int e = errno;
    ssize_t ignored = write(execPipe[1], &e, sizeof e);
    (void)ignored;
    // _exit, not exit, so the child doesn't run the test program's exit handlers or flush its
    // copied output buffers a second time.
    _exit(127);
  }
  // The parent must drop its own write end first, or the read below would never see the end of the
  // pipe.
  close(execPipe[1]);
  close(outFd);
  close(errFd);
  if (pid < 0) {
    close(execPipe[0]);
    return r;
  }
  int execErrno = 0;
  r.started = read(execPipe[0], &execErrno, sizeof execErrno) == 0;
  close(execPipe[0]);

  int wstatus = 0;
  double sigintAt = -1;
  for (;;) {
    // WNOHANG returns 0 while the child runs, so the loop can also watch the clock; the 1 ms sleep
    // sets how finely the end is timed.
    pid_t w = waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) break;
    double t = now() - start;
    // sigintAt < 0 limits this to one signal. SIGKILL can't be caught, so waiting for its handler
    // would never end. The output file is read last, only when the cheaper conditions hold.
    if (spec.sigintAfter >= 0 && sigintAt < 0 && t >= spec.sigintAfter &&
        (spec.stopSignal == SIGKILL || catches(pid, spec.stopSignal)) &&
        (spec.signalOnceOut.empty() ||
         readFile(outPath).find(spec.signalOnceOut) != std::string::npos)) {
      kill(pid, spec.stopSignal);
      sigintAt = now();
    }
    if (t > spec.timeLimit) {
      r.timedOut = true;
      kill(pid, SIGKILL);
      // A blocking wait is enough after SIGKILL; it collects the child and fills wstatus, which is
      // decoded below as for any other end.
      waitpid(pid, &wstatus, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double end = now();
  r.seconds = end - start;
  if (sigintAt >= 0) r.afterSigint = end - sigintAt;
  if (WIFEXITED(wstatus)) {
    r.exited = true;
    r.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    r.signal = WTERMSIG(wstatus);
  }
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  return r;
}

std::string TraceLine::field(const std::string &name) const {
  const std::string key = "\"" + name + "\":";
  // Only top-level keys: skip matches inside nested objects and arrays.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); i++) {
    char ch = text[i];
    if (inString) {
      // Skips the escaped character, so that \" doesn't end the string.
      if (ch == '\\')
        i++;
      else if (ch == '"')
        inString = false;
      continue;
    }
    if (ch == '{' || ch == '[') {
      depth++;
      continue;
    }
    if (ch == '}' || ch == ']') {
      depth--;
      continue;
    }
    if (ch == '"') {
      // Depth 1 is the line's outer object. In {"a":{"op":1},"op":"x"} the inner "op" is at depth
      // 2, so field("op") gives x. The key includes its colon, so a string value with the same
      // text doesn't match.
      if (depth == 1 && text.compare(i, key.size(), key) == 0) {
        size_t v = i + key.size();
        if (v < text.size() && text[v] == '"') {
          std::string s;
          for (size_t j = v + 1; j < text.size() && text[j] != '"'; j++) {
            if (text[j] == '\\' && j + 1 < text.size()) j++;
            s += text[j];
          }
          return s;
        }
        if (v < text.size() && (text[v] == '[' || text[v] == '{')) {
          int d = 0;
          // Brackets are counted until the opening one is matched, so [[1],2] comes back whole.
          for (size_t j = v; j < text.size(); j++) {
            if (text[j] == '[' || text[j] == '{') d++;
            if (text[j] == ']' || text[j] == '}') d--;
            if (d == 0) return text.substr(v, j - v + 1);
          }
          return text.substr(v);
        }
        // A number or other bare literal ends at the next comma or closing brace.
        size_t e = text.find_first_of(",}", v);
        return text.substr(v, e - v);
      }
      inString = true;
    }
  }
  return "";
}

std::vector<TraceLine> readTrace(const std::string &path) {
  std::vector<TraceLine> lines;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) lines.push_back({line});
  return lines;
}

Wav readWav(const std::string &path) {
  Wav w;
  std::string b = readFile(path);
  auto u32 = [&](size_t at) {
    // Bytes are little-endian. The cast to unsigned char comes first because a signed char of 0x80
    // or more would spread its sign over the higher bytes.
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
  };
  auto u16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
  };
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return w;
  bool haveFormat = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    std::string id = b.substr(at, 4);
    size_t size = u32(at + 4);
    size_t body = at + 8;
    // The fields read here end at byte 16 of the chunk, hence the bound.
    if (id == "fmt " && body + 16 <= b.size()) {
      unsigned format = u16(body);
      w.channels = u16(body + 2);
      w.rate = static_cast<int>(u32(body + 4));
      unsigned bits = u16(body + 14);
      haveFormat = (format == 1 || format == 0xFFFE) && bits == 16;
    } else if (id == "data" && haveFormat) {
      // The size in the header may exceed what the file holds, so the count is cut to the bytes
      // present: 10 left gives 5 samples.
      size_t n = std::min(size, b.size() - body) / 2;
      w.samples.resize(n);
      for (size_t i = 0; i < n; i++) w.samples[i] = static_cast<short>(u16(body + 2 * i));
      w.ok = true;
      return w;
    }
    // Chunks are padded to an even length: a body at 44 of size 5 puts the next chunk at 50.
    at = body + size + (size & 1);
  }
  return w;
}

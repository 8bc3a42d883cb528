/*
 * Starts a command-line tool in a child process and returns its exit status with everything it
 * wrote. The child sends its output to two files in a new temporary folder, and the parent reads
 * them after the child has ended, so long output cannot block on a full pipe. Launcher words, if
 * any, go in front of the tool's path.
 */
#include "tests/tools/ToolRunner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef TOOL_LAUNCHER
#define TOOL_LAUNCHER ""
#endif

namespace {

// The emulator command line, its words separated by '|'.
std::vector<std::string> launcherWords() {
  std::vector<std::string> words;
  std::string launcher = TOOL_LAUNCHER;
  size_t start = 0;
  while (start < launcher.size()) {
    size_t end = launcher.find('|', start);
    if (end == std::string::npos) end = launcher.size();
    // Empty words are dropped: "a||b|" gives "a" and "b".
    if (end > start) words.push_back(launcher.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

std::string makeTempDir() {
  std::string pattern = testing::TempDir() + "wex-tools-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const char *dir = mkdtemp(buf.data());
  return dir != nullptr ? std::string(dir) : std::string();
}

std::string readFile(const std::string &path, bool *exists) {
  std::ifstream in(path, std::ios::binary);
  // Taken before reading, so an empty file still counts as existing.
  if (exists != nullptr) *exists = static_cast<bool>(in);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ToolResult runTool(const std::string &path, const std::vector<std::string> &args,
                   const std::string &workDir) {
  ToolResult result{-1, std::string(), std::string()};
  const std::string capture = makeTempDir();
  const std::string outPath = capture + "/stdout";
  const std::string errPath = capture + "/stderr";

  std::vector<std::string> words = launcherWords();
  words.push_back(path);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    // Reached only if execvp fails. _exit skips the exit handlers and stream buffers copied from
    // the test process.
    _exit(127);
  }
  int wstatus = 0;
  // A tool ended by a signal fails WIFEXITED and keeps the status -1.
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  }
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

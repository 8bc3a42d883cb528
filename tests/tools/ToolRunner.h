// Runs one of the project's command-line tools and captures what it prints.
#pragma once

#include <string>
#include <vector>

typedef struct ToolResult {
  int status;       // exit status, or -1 when the tool did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
} ToolResult;

// Runs `path args...` in `workDir` (empty: the current folder) with standard
// input from /dev/null. In a cross build the tool is started through the
// same emulator CTest uses.
ToolResult runTool(const std::string &path, const std::vector<std::string> &args,
                   const std::string &workDir = std::string());

// A fresh empty folder below the test's temporary folder.
std::string makeTempDir();

// Whole file as bytes; empty when it cannot be read. `exists` tells which.
std::string readFile(const std::string &path, bool *exists = nullptr);

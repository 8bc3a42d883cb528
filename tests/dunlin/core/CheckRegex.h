// Death-test pattern for a failed precondition check of the runtime.
#pragma once

#include <string>

// Matches "<unit>: <function>: check failed: <text>" with every character
// of the three parts taken literally.
inline std::string checkRegex(const char *unit, const char *function, const char *text) {
  std::string literal = std::string(unit) + ": " + function + ": check failed: " + text;
  std::string re;
  for (char c : literal) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) re += '\\';
    re += c;
  }
  return re;
}

/*
 * Turns a LiveEvent into one line of text and such a line back into an event. Formatting walks the
 * arguments and writes floats as bare numbers and symbols in quotes; parsing reads frame, receiver
 * and arguments from left to right and fills the event through live_initEvent, live_addFloat and
 * live_addSymbol. The opening quote alone tells a symbol from a number, so both directions must
 * agree on quoting and escapes. No state is kept between calls.
 */
#include "source/live/EventsFormat.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// A symbol in quotes: backslash escapes the quote and itself, and bytes
// outside printable ASCII are written \xHH.
void appendQuoted(std::string *out, const char *text) {
  out->push_back('"');
  // Read as unsigned so that the byte 0xe9 prints as \xe9; a sign-extended char would print as
  // eight digits and be cut off in hex.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; p++) {
    if (*p == '"' || *p == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(*p));
    } else if (*p < 0x20 || *p >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", *p);
      out->append(hex);
    } else {
      out->push_back(static_cast<char>(*p));
    }
  }
  out->push_back('"');
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int live_findReceiver(const char *const *receivers, const char *name, size_t length) {
  for (int i = 0; receivers[i] != nullptr; i++) {
    // The lengths are compared first because name need not end in a NUL: the parser passes a piece
    // of its line.
    if (std::strlen(receivers[i]) == length && std::memcmp(receivers[i], name, length) == 0) {
      return i;
    }
  }
  return -1;
}

std::string live_formatEvent(const LiveEvent *e, uint64_t frame, const char *const *receivers) {
  std::string out = std::to_string(frame);
  out.push_back(' ');
  out.append(receivers[e->receiver]);
  for (int i = 0; i < e->numArgs; i++) {
    out.push_back(' ');
    if (e->types[i] == kLiveSymbol) {
      appendQuoted(&out, live_symbol(e, i));
    } else {
      // Nine significant digits give every float back exactly.
      char number[32];
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(e->values[i]));
      out.append(number);
    }
  }
  out.push_back('\n');
  return out;
}

int live_parseEvent(const std::string &line, const char *const *receivers, uint64_t *frame,
                    LiveEvent *e, std::string *error) {
  const char *p = line.c_str();
  const char *end = p + line.size();
  while (p < end && isSpace(*p)) p++;
  // A blank or comment line leaves *frame and *e untouched.
  if (p == end || *p == '#') return 0;

  // The frame: decimal digits only.
  const char *start = p;
  uint64_t f = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests whether f * 10 + digit would pass UINT64_MAX without overflowing. With f =
    // 1844674407370955161 the digit 5 gives exactly the maximum and is taken, while 6 is refused.
    if (f > (UINT64_MAX - digit) / 10) {
      *error = "the frame is too large";
      return -1;
    }
    f = f * 10 + digit;
    p++;
  }
  // Digits must end at a space or the end of the line, so 12x and 12.5 are refused here; a lone 12
  // passes and fails at the receiver.
  if (p == start || (p < end && !isSpace(*p))) {
    *error = "a line starts with its frame, a whole number of samples";
    return -1;
  }
  while (p < end && isSpace(*p)) p++;

  start = p;
  while (p < end && !isSpace(*p)) p++;
  if (p == start) {
    *error = "the frame is not followed by a receiver";
    return -1;
  }
  const int receiver = live_findReceiver(receivers, start, static_cast<size_t>(p - start));
  if (receiver < 0) {
    *error = "the patch has no receiver '" + std::string(start, p) + "'";
    return -1;
  }
  // From here on e is overwritten even if a later argument is refused; *frame is stored only on
  // success.
  live_initEvent(e, receiver);

  for (;;) {
    while (p < end && isSpace(*p)) p++;
    if (p == end) break;
    // Checked before the argument is read, so the live_addFloat below always has a free place and
    // its result needs no test.
    if (e->numArgs >= kLiveMaxArgs) {
      *error = "more than " + std::to_string(kLiveMaxArgs) + " arguments";
      return -1;
    }
    if (*p == '"') {
      std::string text;
      p++;
      bool closed = false;
      while (p < end) {
        char c = *p++;
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          if (p < end && (*p == '"' || *p == '\\')) {
            // After a backslash, c becomes the byte meant: \x41 gives 4 * 16 + 1 = 65. The length
            // test covers the x and both digits, so p never passes the end.
            c = *p++;
          } else if (end - p >= 3 && *p == 'x' && hexDigit(p[1]) >= 0 && hexDigit(p[2]) >= 0) {
            c = static_cast<char>(hexDigit(p[1]) * 16 + hexDigit(p[2]));
            p += 3;
          } else {
            *error = "a bad escape in a symbol (\\\", \\\\ and \\xHH are known)";
            return -1;
          }
          // The event stores its texts NUL-terminated, so \x00 would cut the symbol short.
          if (c == '\0') {
            *error = "a symbol cannot hold the byte 0";
            return -1;
          }
        }
        text.push_back(c);
      }
      if (!closed) {
        *error = "a symbol's closing quote is missing";
        return -1;
      }
      if (p < end && !isSpace(*p)) {
        *error = "a symbol's closing quote is not followed by a space";
        return -1;
      }
      if (!live_addSymbol(e, text.data(), static_cast<uint32_t>(text.size()))) {
        *error = "the symbols take more than " + std::to_string(kLiveTextBytes) +
                 " bytes (each one byte more than its text)";
        return -1;
      }
      continue;
    }
    start = p;
    while (p < end && !isSpace(*p)) p++;
    const std::string word(start, p);
    char *stop = nullptr;
    errno = 0;
    const float value = std::strtof(word.c_str(), &stop);
    // The whole word must be used up, so 1.5x is refused; inf, nan and hexadecimal floats are
    // forms strtof takes, and they pass.
    if (stop != word.c_str() + word.size()) {
      *error = "'" + word + "' is neither a number nor a symbol in quotes";
      return -1;
    }
    // ERANGE may also mean a value too small, whose result near zero is kept. Only overflow, such
    // as 1e39, is refused; a written inf does not set ERANGE.
    if (errno == ERANGE && std::isinf(value)) {
      *error = "'" + word + "' is too large for a float";
      return -1;
    }
    live_addFloat(e, value);
  }
  *frame = f;
  return 1;
}

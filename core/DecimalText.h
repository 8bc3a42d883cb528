// Decimal notation as the command lines of tarn and wex-render accept it.
// Any thread; real-time safe (reads the text only).
#pragma once

// True for an ASCII decimal digit only: a locale never widens what a
// command line accepts.
inline bool Tarn_isDigit(char c) {
  return c >= '0' && c <= '9';
}

// [sign] digits [. digits] [e [sign] digits] filling the whole text, with at
// least one digit before the exponent: no hexadecimal, no "inf" or "nan", no
// white space.
inline bool Tarn_isDecimal(const char *text) {
  const char *p = text;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  for (; Tarn_isDigit(*p); ++p) ++digits;
  if (*p == '.') {
    for (++p; Tarn_isDigit(*p); ++p) ++digits;
  }
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!Tarn_isDigit(*p)) return false;
    while (Tarn_isDigit(*p)) ++p;
  }
  return *p == '\0';
}

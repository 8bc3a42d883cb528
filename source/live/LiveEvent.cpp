/*
 * Builds a message argument by argument in a fixed-size record, packing the texts of symbols one
 * after another. live_initEvent must come first, since appending relies on numArgs and textUsed. A
 * refused append leaves the record unchanged.
 */
#include "source/live/LiveEvent.h"

#include <cstring>

void live_initEvent(LiveEvent *e, int32_t receiver) {
  std::memset(e, 0, sizeof *e);
  e->receiver = receiver;
}

bool live_addFloat(LiveEvent *e, float value) {
  if (e->numArgs >= kLiveMaxArgs) return false;
  e->types[e->numArgs] = kLiveFloat;
  e->values[e->numArgs] = value;
  e->numArgs++;
  return true;
}

bool live_addSymbol(LiveEvent *e, const char *text, uint32_t length) {
  if (e->numArgs >= kLiveMaxArgs) return false;
  if (std::memchr(text, '\0', length) != nullptr) return false;
  // An equal length is refused too, to keep a byte for the NUL: with 120 bytes used, 7 more fit
  // and 8 do not.
  if (length >= kLiveTextBytes - static_cast<uint32_t>(e->textUsed)) return false;
  std::memcpy(e->text + e->textUsed, text, length);
  e->text[e->textUsed + length] = '\0';
  e->types[e->numArgs] = kLiveSymbol;
  e->textOffset[e->numArgs] = e->textUsed;
  e->textUsed = static_cast<uint8_t>(e->textUsed + length + 1);
  e->numArgs++;
  return true;
}

// One OSC packet, as its bytes arrived, read with liblo into a message for
// one of the patch's receivers, or the reason it is refused. No socket and
// no thread: the receiver thread and the fuzz run call it alike.
#pragma once

#include <cstddef>
#include <string>

#include "source/live/LiveEvent.h"

enum {
  kOscMaxPacket = 1024,  // bytes; a larger packet is refused whole
};

typedef enum OscOutcome {
  kOscMessage = 0,      // *e holds the message for its receiver
  kOscReceiversQuery,   // /tarn/receivers: the sender asks for the receivers' names
  kOscUnknownReceiver,  // the address names no receiver of the patch
  kOscUnsupportedType,  // an argument of another type than f i d h s S
  kOscTooLarge,         // more than kLiveMaxArgs arguments, or too much symbol text
  kOscOversized,        // more than kOscMaxPacket bytes
  kOscMalformed,        // not an OSC message
  kOscBundle,           // a bundle: only plain messages are taken
  kOscNumOutcomes,
} OscOutcome;

// The reserved address that asks for the receivers' names.
extern const char kOscReceiversAddress[];

// Reads `size` bytes (of which up to kOscMaxPacket are at `data`; `size`
// may be the larger size the packet had). *address gets the packet's
// address when it has a readable one, else "". *badType gets the offending
// type tag for kOscUnsupportedType. Not real-time safe (liblo allocates);
// any thread.
OscOutcome osc_readPacket(const unsigned char *data, size_t size, const char *const *receivers,
                          LiveEvent *e, std::string *address, char *badType);

// What a refusal means, for its report. Any thread.
const char *osc_outcomeText(OscOutcome outcome);

// The reply to /tarn/receivers: a message to that address with one string
// per receiver name, as packet bytes. Not real-time safe; any thread.
std::string osc_receiversReply(const char *const *receivers);

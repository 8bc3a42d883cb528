/*
 * Sorts one packet into an outcome, and for a plain message to a known receiver builds the event
 * from its arguments. Checks run from cheap to costly: size, bundle tag, address, then liblo's
 * full parse, and only after that are the receiver and argument types looked at. The reply
 * function goes the other way, turning the receiver list into packet bytes.
 */
#include "source/live/OscPacket.h"

#include <lo/lo.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "source/live/EventsFormat.h"

const char kOscReceiversAddress[] = "/tarn/receivers";

namespace {

const char kBundleTag[] = "#bundle";  // with its NUL: the first 8 bytes of a bundle

// The argument's value, copied out: liblo's arguments lie at 4-byte
// offsets in its packet buffer, too loosely aligned for 64-bit loads.
template <typename T>
T valueOf(const lo_arg *arg) {
  T value;
  std::memcpy(&value, arg, sizeof value);
  return value;
}

// Appends one argument; false when the message has no room for it.
bool addArgument(LiveEvent *e, char type, const lo_arg *arg) {
  switch (type) {
    case LO_FLOAT:
      return live_addFloat(e, valueOf<float>(arg));
    case LO_INT32:
      // A float holds whole numbers exactly only up to 16777216, so 16777217 arrives as 16777216.
      return live_addFloat(e, static_cast<float>(valueOf<int32_t>(arg)));
    case LO_DOUBLE:
      return live_addFloat(e, static_cast<float>(valueOf<double>(arg)));
    case LO_INT64:
      return live_addFloat(e, static_cast<float>(valueOf<int64_t>(arg)));
    // Everything not matched above is read as NUL-terminated text, so a type must pass isTakenType
    // before it gets here.
    default: {  // LO_STRING, LO_SYMBOL
      const char *text = reinterpret_cast<const char *>(arg);
      return live_addSymbol(e, text, static_cast<uint32_t>(std::strlen(text)));
    }
  }
}

bool isTakenType(char type) {
  return type == LO_FLOAT || type == LO_INT32 || type == LO_DOUBLE || type == LO_INT64 ||
         type == LO_STRING || type == LO_SYMBOL;
}

}  // namespace

OscOutcome osc_readPacket(const unsigned char *data, size_t size, const char *const *receivers,
                          LiveEvent *e, std::string *address, char *badType) {
  address->clear();
  *badType = 0;
  // This must come before any read of data: size may exceed the bytes present, and the copy below
  // holds only kOscMaxPacket.
  if (size > kOscMaxPacket) return kOscOversized;
  if (size >= sizeof kBundleTag && std::memcmp(data, kBundleTag, sizeof kBundleTag) == 0) {
    return kOscBundle;
  }
  // liblo reads from a buffer of its own choosing: hand it a private copy.
  unsigned char copy[kOscMaxPacket];
  std::memcpy(copy, data, size);
  // An empty packet has no path and ends as malformed. The address is stored before the full
  // parse, so a packet that fails there still reports it.
  const char *path = size > 0 ? lo_get_path(copy, static_cast<ssize_t>(size)) : nullptr;
  if (path == nullptr) return kOscMalformed;
  *address = path;
  int result = 0;
  lo_message m = lo_message_deserialise(copy, size, &result);
  if (m == nullptr) return kOscMalformed;

  OscOutcome outcome = kOscMessage;
  // Receiver names carry no leading slash: "/freq" is looked up as "freq". A lone "/" or an
  // address without the slash gives -1.
  const int receiver = address->size() > 1 && (*address)[0] == '/'
                           ? live_findReceiver(receivers, address->c_str() + 1, address->size() - 1)
                           : -1;
  const char *types = lo_message_get_types(m);
  const int argc = lo_message_get_argc(m);
  lo_arg **argv = lo_message_get_argv(m);
  // Tested before the receiver result, so the reserved address is a query even if a receiver has a
  // matching name.
  if (*address == kOscReceiversAddress) {
    outcome = kOscReceiversQuery;
  } else if (receiver < 0) {
    outcome = kOscUnknownReceiver;
  } else {
    live_initEvent(e, receiver);
    // Stops at the first refused argument. *e then holds only the arguments before it, so use it
    // only when the outcome is kOscMessage.
    for (int i = 0; i < argc && outcome == kOscMessage; i++) {
      if (!isTakenType(types[i])) {
        *badType = types[i];
        outcome = kOscUnsupportedType;
      } else if (!addArgument(e, types[i], argv[i])) {
        outcome = kOscTooLarge;
      }
    }
  }
  // types and argv point into m, so it is freed only after the loop.
  lo_message_free(m);
  return outcome;
}

const char *osc_outcomeText(OscOutcome outcome) {
  switch (outcome) {
    case kOscMessage:
      return "delivered";
    case kOscReceiversQuery:
      return "the receivers' names asked for";
    case kOscUnknownReceiver:
      return "no receiver of that name in the patch";
    case kOscUnsupportedType:
      return "an argument type other than f, i, d, h, s or S";
    case kOscTooLarge:
      return "more than 8 arguments, or more than 128 bytes of symbols";
    case kOscOversized:
      return "a packet larger than 1024 bytes";
    case kOscMalformed:
      return "not an OSC message";
    case kOscBundle:
      return "a bundle (only plain messages are taken)";
    default:
      return "?";
  }
}

std::string osc_receiversReply(const char *const *receivers) {
  lo_message m = lo_message_new();
  for (int i = 0; receivers[i] != nullptr; i++) lo_message_add_string(m, receivers[i]);
  size_t size = 0;
  // Given a null buffer, liblo allocates one that the caller must free. The bytes contain NUL
  // padding, so the string is built with an explicit size; it stays empty if serialising fails.
  void *bytes = lo_message_serialise(m, kOscReceiversAddress, nullptr, &size);
  std::string out;
  if (bytes != nullptr) out.assign(static_cast<const char *>(bytes), size);
  std::free(bytes);
  lo_message_free(m);
  return out;
}

// Fuzz target: any packet bytes through the OSC reader, the hand-over ring
// and the delivery into a patch, as the outside thread and the audio task
// take them. A message that reaches the ring holds at most its limits, and
// its delivery builds a well-formed runtime message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "source/dunlin/DnMessage.h"
#include "source/live/LiveDelivery.h"
#include "source/live/OscPacket.h"

namespace {

const char *const kReceivers[] = {"gate", "freq", "tarn", nullptr};

void check(bool ok) {
  if (!ok) std::abort();
}

// The receiving end: reads every element as the patch would.
void receive(DnBase *, int receiver, DnMessage *m) {
  check(receiver >= 0 && receiver < 3);
  check(msg_getNumElements(m) >= 1 && msg_getNumElements(m) <= kLiveMaxArgs);
  char *text = msg_toString(m);
  check(text != nullptr);
  std::free(text);
}

LiveHandOver *handOver() {
  static LiveHandOver h;
  static bool ready = false;
  if (!ready) {
    check(live_handOverInit(&h, true));
    ready = true;
  }
  return &h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LiveEvent e;
  std::string address;
  char type = 0;
  const OscOutcome outcome = osc_readPacket(data, size > kOscMaxPacket ? kOscMaxPacket : size,
                                            kReceivers, &e, &address, &type);
  check(outcome >= kOscMessage && outcome < kOscNumOutcomes);
  if (outcome == kOscReceiversQuery) check(!osc_receiversReply(kReceivers).empty());
  if (outcome != kOscMessage) return 0;
  check(e.numArgs <= kLiveMaxArgs && e.textUsed <= kLiveTextBytes);
  for (int i = 0; i < e.numArgs; i++) {
    if (e.types[i] != kLiveSymbol) continue;
    check(e.textOffset[i] < e.textUsed);
    check(std::memchr(live_symbol(&e, i), '\0', e.textUsed - e.textOffset[i]) != nullptr);
  }
  LiveHandOver *h = handOver();
  check(live_ringPush(&h->incoming, &e));
  DnBase context = {};
  context.blockStartTimestamp = 4;  // after the patch's first step
  check(live_drainIntoPatch(h, &context, receive) == 1);
  const LiveEvent *applied = live_ringPeek(&h->applied);
  check(applied != nullptr && applied->receiver == e.receiver);
  live_ringRelease(&h->applied);
  return 0;
}

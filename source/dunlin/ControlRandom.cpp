#include "source/dunlin/ControlRandom.h"

#include "source/dunlin/ControlBinop.h"

uint32_t cRandom_init(ControlRandom *o, int32_t seed) {
  o->state = (seed == 0) ? 1u : static_cast<uint32_t>(seed);
  return 0;
}

void cRandom_onMessage(DnBase *_c, ControlRandom *o, int letIn, DnMessage *m,
                       SendMessageCallback sendMessage) {
  switch (letIn) {
    case 0: {
      // Multiplicative congruential generator modulo the prime 2^32 - 5.
      o->state =
          static_cast<uint32_t>((static_cast<uint64_t>(o->state) * 279470273u) % 4294967291u);
      // The top 23 bits as a fraction: exact in a float, and below 1.
      const float f = static_cast<float>(o->state >> 9) * (1.0f / 8388608.0f);
      DnMessage *out = DN_MSG_ON_STACK(1);
      msg_initWithFloat(out, msg_getTimestamp(m), f);
      sendMessage(_c, 0, out);
      break;
    }
    case 1:
      // Seed as the 32-bit pattern of int(x); 0 is kept as 0 here.
      if (msg_isFloat(m, 0)) o->state = static_cast<uint32_t>(cBinop_toInt32(msg_getFloat(m, 0)));
      break;
    default:
      break;
  }
}

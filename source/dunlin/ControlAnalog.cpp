/*
 * Thins a polled matrix channel into float messages, with the state kept between blocks in
 * ControlAnalog.
 */
#include "source/dunlin/ControlAnalog.h"

#include <cmath>

#include "source/dunlin/DnMatrix.h"

uint32_t cAnalog_init(ControlAnalog *o, int32_t channel, float step) {
  o->value = 0.0f;
  o->step = step;
  o->channel = channel;
  o->sent = false;
  return 0;
}

void cAnalog_poll(DnBase *context, ControlAnalog *o, SendMessageCallback sendMessage) {
  const float v = dMatrix_latest(context->matrix, o->channel);
  // Held-back readings leave o->value alone, so slow drift still adds up: after 0.500 with step
  // 0.002, 0.501 is dropped and 0.503 sent.
  if (o->sent && !(std::fabs(v - o->value) > o->step)) return;
  o->value = v;
  o->sent = true;
  DnMessage *m = DN_MSG_ON_STACK(1);
  msg_initWithFloat(m, context->blockStartTimestamp, v);
  ctx_scheduleMessage(context, m, sendMessage, 0);
}

// A matrix input channel as control messages: once per block, the channel's
// newest value (0 to 1) when it has moved by more than a step since the
// value last sent, and always the first time.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

// The step a value must move by to be sent again, unless the patch gives
// one: about a 500th of the range, above the noise of a pot on a 16-bit
// converter and fine enough for a pitch over a few octaves.
constexpr float kAnalogDefaultStep = 0.002f;

typedef struct ControlAnalog {
  float value;      // the value last sent, 0 to 1
  float step;       // a value is sent once it differs from the last by more than this
  int32_t channel;  // matrix input channel, 0 to 7
  bool sent;        // a value has been sent since the context was made
} ControlAnalog;

// Main thread at context creation. Returns 0 (no bytes allocated).
uint32_t cAnalog_init(ControlAnalog *o, int32_t channel, float step);
// Once per block, before its first step: queues the channel's newest value
// (DnMatrix.h; 0 without a matrix) as a float message at the block's first
// frame, to be sent through sendMessage's outlet 0, when it is due. Queued
// after the messages already due then, such as the load sequence in the
// first block. Real-time safe; context thread.
void cAnalog_poll(DnBase *context, ControlAnalog *o, SendMessageCallback sendMessage);

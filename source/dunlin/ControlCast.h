// Conversion of a message to a bang, a float or a symbol.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

typedef enum CastType : int32_t {  // target codes, fixed by the patch compiler
  CAST_BANG = 0,
  CAST_FLOAT = 1,
  CAST_SYMBOL = 2,
} CastType;

// letIn is ignored. Real-time safe; context thread.
void cCast_onMessage(DnBase *_c, CastType castTo, int letIn, DnMessage *m,
                     SendMessageCallback sendMessage);

// One-operand single-precision math functions on floats.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

typedef enum UnopOperation : int32_t {  // operation codes, fixed by the patch compiler
  UNOP_ASIN = 0,
  UNOP_ASINH = 1,
  UNOP_ACOS = 2,
  UNOP_ACOSH = 3,
  UNOP_ATAN = 4,
  UNOP_ATANH = 5,
  UNOP_SIN = 6,
  UNOP_SINH = 7,
  UNOP_COS = 8,
  UNOP_COSH = 9,
  UNOP_TAN = 10,
  UNOP_TANH = 11,
  UNOP_EXP = 12,
  UNOP_ABS = 13,
  UNOP_SQRT = 14,   // 0 unless x > 0
  UNOP_LOG = 15,    // 0 unless x > 0
  UNOP_LOG2 = 16,   // 0 unless x > 0
  UNOP_LOG10 = 17,  // 0 unless x > 0
  UNOP_CEIL = 18,
  UNOP_FLOOR = 19,
  UNOP_ROUND = 20,  // halves away from zero
} UnopOperation;

// Float on element 0 -> the function's value on outlet 0; other messages and
// codes above 20 emit nothing. Real-time safe; context thread.
void cUnop_onMessage(DnBase *_c, UnopOperation op, DnMessage *m, SendMessageCallback sendMessage);

// Two-operand arithmetic, logic and comparison on floats, with a stored or a
// constant right operand; and the runtime's float-to-integer conversion.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

typedef enum BinopOperation : int32_t {  // operation codes, fixed by the patch compiler
  BINOP_ADD = 0,
  BINOP_SUB = 1,
  BINOP_MUL = 2,
  BINOP_DIV = 3,      // 0 when b = 0
  BINOP_INT_DIV = 4,  // int(a) / int(b), truncated
  BINOP_REM = 5,      // int(a) % int(b), sign of a
  BINOP_MOD = 6,      // non-negative modulo
  BINOP_SHL = 7,
  BINOP_SHR = 8,  // arithmetic
  BINOP_AND = 9,  // bitwise
  BINOP_XOR = 10,
  BINOP_OR = 11,
  BINOP_EQ = 12,
  BINOP_NE = 13,
  BINOP_LAND = 14,  // logical
  BINOP_LOR = 15,
  BINOP_LT = 16,
  BINOP_LE = 17,
  BINOP_GT = 18,
  BINOP_GE = 19,
  BINOP_MAX = 20,
  BINOP_MIN = 21,
  BINOP_POW = 22,    // 0 unless a > 0
  BINOP_ATAN2 = 23,  // atan2(a, b), 0 for (0, 0)
} BinopOperation;

typedef struct ControlBinop {
  float right;  // stored right operand
} ControlBinop;

// int(x): truncation toward zero, saturated to the int32 range, NaN gives 0.
// Written out because a plain cast of an out-of-range value is undefined and
// gives different results on x86 and ARM. Floats convert to double exactly,
// so this serves float arguments too. Real-time safe; any thread.
static inline int32_t cBinop_toInt32(double x) {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);  // in range: the cast truncates
}

// As cBinop_toInt32 for an unsigned result: 0 for negative values and NaN,
// saturated at UINT32_MAX. Real-time safe; any thread.
static inline uint32_t cBinop_toUint32(double x) {
  if (!(x > 0.0)) return 0u;
  if (x >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(x);
}

// Main thread or context thread. Returns 0 (no bytes allocated).
uint32_t cBinop_init(ControlBinop *o, float k);
// Inlet 0: float (and optional second float as new right operand) -> result
// on outlet 0; inlet 1: float sets the right operand. Real-time safe; context thread.
void cBinop_onMessage(DnBase *_c, ControlBinop *o, BinopOperation op, int letIn, DnMessage *m,
                      SendMessageCallback sendMessage);
// Constant right operand k (a second float in the message overrides it for
// that message only); o and letIn are ignored. Real-time safe; context thread.
void cBinop_k_onMessage(DnBase *_c, ControlBinop *o, BinopOperation op, float k, int letIn,
                        DnMessage *m, SendMessageCallback sendMessage);
// The result of operation op on a and b; unknown codes give 0. Real-time safe; any thread.
float cBinop_perform_op(BinopOperation op, float a, float b);

/*
 * Applies one math function, picked by the operation code passed with each call, to the float in
 * element 0 and sends the result under the incoming timestamp. Nothing is kept between messages.
 * The helper's return value, not the result itself, decides whether a message goes out.
 */
#include "source/dunlin/ControlUnop.h"

#include <cmath>

// The single-precision C function of each code; NaN and x <= 0 give 0 for
// the guarded ones. Returns false for an unknown code.
static bool performOp(UnopOperation op, float x, float *y) {
  switch (op) {
    case UNOP_ASIN:
      *y = asinf(x);
      return true;
    case UNOP_ASINH:
      *y = asinhf(x);
      return true;
    case UNOP_ACOS:
      *y = acosf(x);
      return true;
    case UNOP_ACOSH:
      *y = acoshf(x);
      return true;
    case UNOP_ATAN:
      *y = atanf(x);
      return true;
    case UNOP_ATANH:
      *y = atanhf(x);
      return true;
    case UNOP_SIN:
      *y = sinf(x);
      return true;
    case UNOP_SINH:
      *y = sinhf(x);
      return true;
    case UNOP_COS:
      *y = cosf(x);
      return true;
    case UNOP_COSH:
      *y = coshf(x);
      return true;
    case UNOP_TAN:
      *y = tanf(x);
      return true;
    case UNOP_TANH:
      *y = tanhf(x);
      return true;
    case UNOP_EXP:
      *y = expf(x);
      return true;
    case UNOP_ABS:
      *y = fabsf(x);
      return true;
    // The comparison is also false for NaN, so -4 and NaN both give 0. The unguarded functions
    // pass NaN on: acosf(2) is NaN and is still sent.
    case UNOP_SQRT:
      *y = (x > 0.0f) ? sqrtf(x) : 0.0f;
      return true;
    case UNOP_LOG:
      *y = (x > 0.0f) ? logf(x) : 0.0f;
      return true;
    case UNOP_LOG2:
      *y = (x > 0.0f) ? log2f(x) : 0.0f;
      return true;
    case UNOP_LOG10:
      *y = (x > 0.0f) ? log10f(x) : 0.0f;
      return true;
    case UNOP_CEIL:
      *y = ceilf(x);
      return true;
    case UNOP_FLOOR:
      *y = floorf(x);
      return true;
    case UNOP_ROUND:
      *y = roundf(x);
      return true;
  }
  return false;
}

void cUnop_onMessage(DnBase *_c, UnopOperation op, DnMessage *m, SendMessageCallback sendMessage) {
  float y = 0.0f;
  // The type test comes first so that a bang or symbol is dropped before its element is read as a
  // float.
  if (!msg_isFloat(m, 0) || !performOp(op, msg_getFloat(m, 0), &y)) return;
  DnMessage *out = DN_MSG_ON_STACK(1);
  msg_initWithFloat(out, msg_getTimestamp(m), y);
  sendMessage(_c, 0, out);
}

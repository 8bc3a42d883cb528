/*
 * Computes two-operand operations on floats and sends each result on outlet 0 with the timestamp
 * of the message that caused it. Both message handlers pick the right operand, then go through
 * emitResult to cBinop_perform_op. They differ in where that operand comes from: cBinop_onMessage
 * keeps it in the object between messages, while cBinop_k_onMessage starts from its constant each
 * time. Integer operations first convert both operands with cBinop_toInt32.
 */
#include "source/dunlin/ControlBinop.h"

#include <cmath>

uint32_t cBinop_init(ControlBinop *o, float k) {
  o->right = k;
  return 0;
}

float cBinop_perform_op(BinopOperation op, float a, float b) {
  // Integer operations work in 64 bits: INT32_MIN / -1 and INT32_MIN % -1
  // overflow in 32 bits.
  switch (op) {
    case BINOP_ADD:
      return a + b;
    case BINOP_SUB:
      return a - b;
    case BINOP_MUL:
      return a * b;
    case BINOP_DIV:
      // Negative zero also compares equal to 0, so it gives 0 rather than an infinity.
      return (b != 0.0f) ? (a / b) : 0.0f;
    case BINOP_INT_DIV: {
      // A zero integer divisor has no quotient: the result is 0.
      const int64_t ib = cBinop_toInt32(b);
      if (ib == 0) return 0.0f;
      // Both operands are truncated before dividing: 7.9 and 2.5 become 7 / 2, which gives 3.
      return static_cast<float>(cBinop_toInt32(a) / ib);
    }
    case BINOP_REM: {
      // A zero integer divisor has no remainder: the result is 0.
      const int64_t ib = cBinop_toInt32(b);
      if (ib == 0) return 0.0f;
      return static_cast<float>(cBinop_toInt32(a) % ib);
    }
    case BINOP_MOD: {
      // 0 for b = 0, and also when int(b) is 0 (0 < |b| < 1, or NaN), which
      // would divide by zero.
      if (b == 0.0f) return 0.0f;
      const int64_t ib = cBinop_toInt32(b);
      if (ib == 0) return 0.0f;
      const float r = static_cast<float>(cBinop_toInt32(a) % ib);
      // The remainder takes the sign of a, so a negative one is moved up by |b|: for a = -7 and b
      // = 3, -1 becomes 2.
      return (r < 0.0f) ? (r + std::fabs(b)) : r;
    }
    case BINOP_SHL: {
      // Only the low byte of the count matters: 256 shifts by 0, and -1 becomes 255, which gives
      // 0.
      const uint32_t c = static_cast<uint32_t>(cBinop_toInt32(b)) & 0xFFu;
      if (c >= 32u) return 0.0f;
      // Shifted as unsigned: shifting a negative value left is undefined.
      const uint32_t bits = static_cast<uint32_t>(cBinop_toInt32(a)) << c;
      return static_cast<float>(static_cast<int32_t>(bits));
    }
    case BINOP_SHR: {
      const uint32_t c = static_cast<uint32_t>(cBinop_toInt32(b)) & 0xFFu;
      const int32_t ia = cBinop_toInt32(a);
      // Shifting by 32 or more is undefined in C++, so this returns what repeated arithmetic
      // shifts would leave: all sign bits, -1 for a negative value and 0 otherwise.
      if (c >= 32u) return (ia < 0) ? -1.0f : 0.0f;
      return static_cast<float>(ia >> c);
    }
    case BINOP_AND:
      return static_cast<float>(cBinop_toInt32(a) & cBinop_toInt32(b));
    case BINOP_XOR:
      return static_cast<float>(cBinop_toInt32(a) ^ cBinop_toInt32(b));
    case BINOP_OR:
      return static_cast<float>(cBinop_toInt32(a) | cBinop_toInt32(b));
    case BINOP_EQ:
      return (a == b) ? 1.0f : 0.0f;
    case BINOP_NE:
      return (a != b) ? 1.0f : 0.0f;
    case BINOP_LAND:
      // NaN differs from 0 and so counts as true, here and in BINOP_LOR.
      return (a != 0.0f && b != 0.0f) ? 1.0f : 0.0f;
    case BINOP_LOR:
      return (a != 0.0f || b != 0.0f) ? 1.0f : 0.0f;
    case BINOP_LT:
      return (a < b) ? 1.0f : 0.0f;
    case BINOP_LE:
      return (a <= b) ? 1.0f : 0.0f;
    case BINOP_GT:
      return (a > b) ? 1.0f : 0.0f;
    case BINOP_GE:
      return (a >= b) ? 1.0f : 0.0f;
    case BINOP_MAX:
      // When one operand is NaN, fmaxf returns the other; fminf does the same.
      return fmaxf(a, b);
    case BINOP_MIN:
      return fminf(a, b);
    case BINOP_POW:
      // The test comes before the exponent is considered, so even (-2)^2 and 0^0 give 0.
      return (a > 0.0f) ? powf(a, b) : 0.0f;
    case BINOP_ATAN2:
      return (a == 0.0f && b == 0.0f) ? 0.0f : atan2f(a, b);
  }
  return 0.0f;
}

static void emitResult(DnBase *_c, BinopOperation op, float a, float b, const DnMessage *m,
                       SendMessageCallback sendMessage) {
  DnMessage *out = DN_MSG_ON_STACK(1);
  msg_initWithFloat(out, msg_getTimestamp(m), cBinop_perform_op(op, a, b));
  sendMessage(_c, 0, out);
}

void cBinop_onMessage(DnBase *_c, ControlBinop *o, BinopOperation op, int letIn, DnMessage *m,
                      SendMessageCallback sendMessage) {
  switch (letIn) {
    case 0:
      if (msg_isFloat(m, 0)) {
        // Stored before the result is computed, so it applies to this message and later ones: with
        // BINOP_ADD, (2, 3) gives 5 and a following 4 gives 7.
        if (msg_getNumElements(m) > 1 && msg_isFloat(m, 1)) o->right = msg_getFloat(m, 1);
        emitResult(_c, op, msg_getFloat(m, 0), o->right, m, sendMessage);
      }
      break;
    case 1:
      if (msg_isFloat(m, 0)) o->right = msg_getFloat(m, 0);
      break;
    default:
      break;
  }
}

void cBinop_k_onMessage(DnBase *_c, ControlBinop *o, BinopOperation op, float k, int letIn,
                        DnMessage *m, SendMessageCallback sendMessage) {
  (void)o;
  (void)letIn;
  if (!msg_isFloat(m, 0)) return;
  // The override stays local, so the next message without a second float uses k again.
  const float b = (msg_getNumElements(m) > 1 && msg_isFloat(m, 1)) ? msg_getFloat(m, 1) : k;
  emitResult(_c, op, msg_getFloat(m, 0), b, m, sendMessage);
}

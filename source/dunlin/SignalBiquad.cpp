#include "source/dunlin/SignalBiquad.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "source/dunlin/DnCheck.h"

uint32_t sBiquad_k_init(SignalBiquad_k *o, float b0, float b1, float b2, float a1, float a2) {
  DN_CHECK(reinterpret_cast<uintptr_t>(o) % alignof(SignalBiquad_k) == 0, "SignalBiquad",
           "((uintptr_t)o % alignof(SignalBiquad_k)) == 0");
  o->b0 = b0;
  o->b1 = b1;
  o->b2 = b2;
  o->a1 = a1;
  o->a2 = a2;
  sBiquad_k_updateCoefficients(o);
  std::memset(o->state, 0, sizeof o->state);
  return 0;
}

// Row k of M writes output frame n+k as a weighted sum of x[n+3], x[n+2],
// x[n+1], x[n], x[n-1], x[n-2], y[n-1], y[n-2]. Row 0 is the filter itself;
// each later row substitutes the rows before it for the y terms it needs.
// Double precision, in a fixed order of operations, so every target rounds
// the same weights.
void sBiquad_k_updateCoefficients(SignalBiquad_k *o) {
  const double b0 = o->b0, b1 = o->b1, b2 = o->b2;
  const double A1 = static_cast<double>(-o->a1), A2 = static_cast<double>(-o->a2);
  const double M0[8] = {0, 0, 0, b0, b1, b2, A1, A2};
  const double I1[8] = {0, 0, b0, b1, b2, 0, A2, 0};
  const double I2[8] = {0, b0, b1, b2, 0, 0, 0, 0};
  const double I3[8] = {b0, b1, b2, 0, 0, 0, 0, 0};
  const float row0[8] = {0.0f, 0.0f, 0.0f, o->b0, o->b1, o->b2, -o->a1, -o->a2};
  float *const columns[8] = {o->coeffXp3, o->coeffXp2, o->coeffXp1, o->coeffX0,
                             o->coeffXm1, o->coeffXm2, o->coeffYm1, o->coeffYm2};
  for (int j = 0; j < 8; ++j) {
    const double M1 = I1[j] + M0[j] * A1;
    const double M2 = I2[j] + (A2 * M0[j] + A1 * M1);
    const double M3 = (A2 * M1 + A1 * M2) + I3[j];
    columns[j][0] = row0[j];
    columns[j][1] = static_cast<float>(M1);
    columns[j][2] = static_cast<float>(M2);
    columns[j][3] = static_cast<float>(M3);
  }
  // A product w * v of a normal weight and a normal value is at least
  // 2^-126 in magnitude when |v| >= 2^-126 / |w|; the bound takes the
  // smallest normal weight, rounded up. Zero and subnormal weights give zero
  // products, infinite and NaN ones no tiny products.
  double smallest = 0.0;
  for (const float *column : columns) {
    for (int k = 0; k < 4; ++k) {
      const float w = std::fabs(column[k]);
      if (w >= 0x1p-126f && w <= 0x1.fffffep127f && (smallest == 0.0 || w < smallest)) smallest = w;
    }
  }
  // The smallest positive m with smallest * m >= 2^-126 (exact in double
  // precision, both being floats): every weight's products with values of
  // magnitude at least m are safe.
  if (smallest == 0.0) {
    o->safeInputBits = UINT32_MAX;
  } else {
    float m = static_cast<float>(0x1p-126 / smallest);
    while (smallest * m < 0x1p-126) m = std::nextafter(m, INFINITY);
    while (smallest * std::nextafter(m, 0.0f) >= 0x1p-126) m = std::nextafter(m, 0.0f);
    o->safeInputBits = dn_floatBits(m);
  }
  const float bound =
      smallest == 0.0 ? 0.0f : std::nextafter(static_cast<float>(0x1p-126 / smallest), INFINITY);
  dn_vSetSmallKey(&o->smallInputKey, bound);
}

void sBiquad_k_onMessage(SignalBiquad_k *o, int letIn, const DnMessage *m) {
  if (letIn < 1 || letIn > 5 || !msg_isFloat(m, 0)) return;
  const float f = msg_getFloat(m, 0);
  switch (letIn) {
    case 1:
      o->b0 = f;
      break;
    case 2:
      o->b1 = f;
      break;
    case 3:
      o->b2 = f;
      break;
    case 4:
      o->a1 = f;
      break;
    default:
      o->a2 = f;
      break;
  }
  sBiquad_k_updateCoefficients(o);
}

namespace {

// Out of line, so its float work stays between the mode switches of
// sBiquad_recurse.
DN_MODE_BOUNDARY void recurseIeee(SignalBiquad *o, const float t[4], const float a1[4],
                                  const float a2[4], float out[4]) {
  const float Y0 = (t[0] - o->y1 * a1[0]) - a2[0] * o->y2;
  const float Y1 = (t[1] - a1[1] * Y0) - o->y1 * a2[1];
  const float Y2 = (t[2] - a1[2] * Y1) - a2[2] * Y0;
  const float Y3 = (t[3] - a1[3] * Y2) - a2[3] * Y1;
  o->y2 = Y2;
  o->y1 = Y3;
  out[0] = Y0;
  out[1] = Y1;
  out[2] = Y2;
  out[3] = Y3;
}

}  // namespace

void sBiquad_recurse(SignalBiquad *o, const float t[4], const float a1[4], const float a2[4],
                     float out[4]) {
  const DnVectorMode saved = dn_vBeginIeee();
  recurseIeee(o, t, a1, a2, out);
  dn_vEndStep(saved);
}

dn_vf4 sBiquad_k_stepChecked(const SignalBiquad_k *o, float state[4], dn_vf4 x) {
  dn_vf4 s = dn_vf_load(state);
  const dn_vf4 y = sBiquad_k_step<true>(o, &s, x);
  dn_vf_store(state, s);
  return y;
}

uint32_t sBiquad_init(SignalBiquad *o) {
  std::memset(o, 0, sizeof *o);
  return 0;
}

#include "source/dunlin/SignalBiquad.h"

#include <cstring>

uint32_t sBiquad_k_init(SignalBiquad_k *o, float b0, float b1, float b2, float a1, float a2) {
  o->b0 = b0;
  o->b1 = b1;
  o->b2 = b2;
  o->a1 = a1;
  o->a2 = a2;
  sBiquad_k_updateCoefficients(o);
  std::memset(o->xm1, 0, sizeof o->xm1);
  std::memset(o->xm2, 0, sizeof o->xm2);
  std::memset(o->ym1, 0, sizeof o->ym1);
  std::memset(o->ym2, 0, sizeof o->ym2);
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

uint32_t sBiquad_init(SignalBiquad *o) {
  std::memset(o, 0, sizeof *o);
  return 0;
}

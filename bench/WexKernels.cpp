// wex-kernels: runs one signal kernel of the wex patch for a given number
// of 4-frame steps, in runs of 16 steps (one 64-frame block), the way the
// patch's step calls it, so that an instruction counter (callgrind on x86,
// qemu-arm on ARM; see bench/kernels.sh) can take the difference of two step
// counts: the kernel's instructions per step, with only an input load and
// a sum of the outputs around it.
//
// Built with WEX_KERNELS_SINGLE_STEP, it calls the single-step form of each
// kernel instead of its run form (the form the patch used before runs).
//
// Usage: wex-kernels KERNEL STEPS   (STEPS a multiple of 16)
// Kernels: none (the load and sum alone) biquad noise phasor tabread
// tabwrite tapread tappair floor recip mul sin tanh exp log sqrt pow
// positive (the load, sum and loop with the positive input of log, sqrt
// and pow) sbiquad z1 z1loop div (the input over its magnitude plus 0.5:
// subtract positive) sine blsaw blsquare adsr adsrgate pink delwrite (a
// delay line's writer) deltapint deltaplin deltapcub (the writer and a tap
// of each mode at a signal delay) deltapintk deltaplink deltapcubk (the same
// at a constant delay) echo taps4 (the library's echo and four taps,
// patches/lib/delay.dnp)

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "source/dunlin/DnTable.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/SignalAdsr.h"
#include "source/dunlin/SignalBiquad.h"
#include "source/dunlin/SignalBlep.h"
#include "source/dunlin/SignalDelay.h"
#include "source/dunlin/SignalDiv.h"
#include "source/dunlin/SignalFunc.h"
#include "source/dunlin/SignalPhasor.h"
#include "source/dunlin/SignalSbiquad.h"
#include "source/dunlin/SignalTabread.h"
#include "source/dunlin/SignalTabwrite.h"
#include "source/dunlin/SignalVar.h"
#include "source/dunlin/SignalZ1.h"

namespace {

const int kRun = 16;  // steps per run: a 64-frame block

// Sixteen input vectors, cycled: values of ordinary magnitude, as in the patch.
alignas(16) float gInput[kRun][4];
alignas(16) int32_t gIndex[kRun][4];

void fillInputs() {
  uint32_t s = 12345u;
  for (int i = 0; i < kRun; ++i) {
    for (int k = 0; k < 4; ++k) {
      s = s * 1664525u + 1013904223u;
      gInput[i][k] = static_cast<float>(static_cast<int32_t>(s)) * 0x1p-31f;
      gIndex[i][k] = static_cast<int32_t>(s >> 20);  // 0..4095
    }
  }
}

dn_vf4 input(int s) {
  return dn_vf_load(gInput[s & (kRun - 1)]);
}

// No kernel: the input load and the sum, to subtract from the others.
DN_MODE_BOUNDARY float none(int steps) {
  dn_vf4 sum = dn_vf_zero();
  for (int s = 0; s < steps; ++s) sum = dn_vf_add(sum, input(s));
  return dn_vf_lane(sum, 0);
}

DN_MODE_BOUNDARY float biquad(int steps) {
  static SignalBiquad_k o;
  sBiquad_k_init(&o, 0.0201f, 0.0402f, 0.0201f, -1.561f, 0.6414f);
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
#if defined(WEX_KERNELS_SINGLE_STEP)
    for (int s = 0; s < kRun; ++s) sum = dn_vf_add(sum, sBiquad_k_process(&o, input(s)));
#else
    SignalBiquad_kRun r;
    sBiquad_k_begin(&o, &r, kRun);
    for (int s = 0; s < kRun; ++s) sum = dn_vf_add(sum, sBiquad_k_run(&o, &r, input(s)));
    sBiquad_k_end(&o, &r);
#endif
  }
  return dn_vf_lane(sum, 0);
}

DN_MODE_BOUNDARY float noise(int steps) {
  static SignalVari o;
  sVari_init(&o, 0x1234567, 0, false);
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
#if defined(WEX_KERNELS_SINGLE_STEP)
    for (int s = 0; s < kRun; ++s) sum = dn_vf_add(sum, sVari_noiseStep(&o));
#else
    SignalVariRun r;
    sVari_begin(&o, &r, kRun);
    for (int s = 0; s < kRun; ++s) sum = dn_vf_add(sum, sVari_noiseRun(&o, &r));
    sVari_end(&o, &r);
#endif
  }
  return dn_vf_lane(sum, 0);
}

// A phasor with its cosine, as the patch's modulator and carrier.
DN_MODE_BOUNDARY float phasor(int steps) {
  static SignalPhasor o;
  sPhasor_init(&o, 44100.0);
  const dn_vf4 hz = dn_vf_dup(440.0f);
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
#if defined(WEX_KERNELS_SINGLE_STEP)
    for (int s = 0; s < kRun; ++s) {
      sum = dn_vf_add(sum, sPhasor_cosine(sPhasor_process(&o, dn_vf_add(hz, input(s)))));
    }
#else
    SignalPhasorRun r;
    sPhasor_begin(&o, &r, kRun);
    for (int s = 0; s < kRun; ++s) {
      sum = dn_vf_add(sum, sPhasor_cosine(sPhasor_run(&o, &r, dn_vf_add(hz, input(s)))));
    }
    sPhasor_end(&o, &r);
#endif
  }
  return dn_vf_lane(sum, 0);
}

DnTable gTable;

DN_MODE_BOUNDARY float tabread(int steps) {
  static SignalTabread o;
  sTabread_init(&o, &gTable, true);
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    o.head = 0;  // a restart between blocks, as the read loops do
#if defined(WEX_KERNELS_SINGLE_STEP)
    for (int s = 0; s < kRun; ++s) sum = dn_vf_add(sum, __dn_tabread_f(&o));
#else
    SignalTabreadRun r;
    sTabread_begin(&o, &r, kRun);
    for (int s = 0; s < kRun; ++s) sum = dn_vf_add(sum, sTabread_run(&o, &r, s));
    sTabread_end(&o, &r);
#endif
  }
  return dn_vf_lane(sum, 0);
}

DN_MODE_BOUNDARY float tabwrite(int steps) {
  static SignalTabwrite o;
  sTabwrite_init(&o, &gTable);
  for (int b = 0; b < steps; b += kRun) {
    o.head = 0;  // a restart between blocks, as the write loops do
#if defined(WEX_KERNELS_SINGLE_STEP)
    for (int s = 0; s < kRun; ++s) __dn_tabwrite_f(&o, input(s));
#else
    SignalTabwriteRun r;
    sTabwrite_begin(&o, &r, kRun);
    for (int s = 0; s < kRun; ++s) sTabwrite_run(&o, &r, s, input(s));
    sTabwrite_end(&o, &r);
#endif
  }
  return dTable_getBuffer(&gTable)[5];
}

// The interpolating delay's two taps: indices i and i + 1.
DN_MODE_BOUNDARY float tapread(int steps) {
  static SignalTabread upper, lower;
  sTabread_init(&upper, &gTable, false);
  sTabread_init(&lower, &gTable, false);
  dn_vf4 sum = dn_vf_zero();
  const dn_vi4 one = dn_vi_dup(1);
  for (int b = 0; b < steps; b += kRun) {
#if defined(WEX_KERNELS_SINGLE_STEP)
    for (int s = 0; s < kRun; ++s) {
      const dn_vi4 i = dn_vi_load(gIndex[s]);
      sum = dn_vf_add(sum, __dn_tabread_if(&upper, dn_vi_add(i, one)));
      sum = dn_vf_add(sum, __dn_tabread_if(&lower, i));
    }
#else
    SignalTabreadIndexRun ru, rl;
    sTabread_indexBegin(&upper, &ru, kRun);
    sTabread_indexBegin(&lower, &rl, kRun);
    for (int s = 0; s < kRun; ++s) {
      const dn_vi4 i = dn_vi_load(gIndex[s]);
      sum = dn_vf_add(sum, sTabread_indexRun(&upper, &ru, dn_vi_add(i, one)));
      sum = dn_vf_add(sum, sTabread_indexRun(&lower, &rl, i));
    }
    sTabread_indexEnd(&upper, &ru);
    sTabread_indexEnd(&lower, &rl);
#endif
  }
  return dn_vf_lane(sum, 0);
}

// The same two taps read as one pair, as the patch's usual run reads them.
DN_MODE_BOUNDARY float tappair(int steps) {
  static SignalTabread upper, lower;
  sTabread_init(&upper, &gTable, false);
  sTabread_init(&lower, &gTable, false);
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    SignalTabreadIndexRun ru, rl;
    SignalTabreadPairRun p;
    sTabread_indexBegin(&upper, &ru, kRun);
    sTabread_indexBegin(&lower, &rl, kRun);
    if (!sTabread_pairBegin(&p, &ru, &rl)) return -1.0f;  // one table: never
    for (int s = 0; s < kRun; ++s) {
      const SignalTabreadPair t =
          sTabread_indexPairRun<true, true>(&ru, &rl, &p, dn_vi_load(gIndex[s]));
      sum = dn_vf_add(sum, t.upper);
      sum = dn_vf_add(sum, t.lower);
    }
    sTabread_indexEnd(&upper, &ru);
    sTabread_indexEnd(&lower, &rl);
  }
  return dn_vf_lane(sum, 0);
}

DN_MODE_BOUNDARY float floorKernel(int steps) {
  const dn_vf4 scale = dn_vf_dup(1000.0f);
  dn_vf4 sum = dn_vf_zero();
  for (int s = 0; s < steps; ++s)
    sum = dn_vf_add(sum, dn_vf_floor(dn_vf_mulNoTiny(input(s), scale)));
  return dn_vf_lane(sum, 0);
}

DN_MODE_BOUNDARY float recip(int steps) {
  dn_vf4 sum = dn_vf_zero();
  for (int s = 0; s < steps; ++s) sum = dn_vf_add(sum, dn_vf_recipEstimate(input(s)));
  return dn_vf_lane(sum, 0);
}

// A product checked for tininess (the patch has twelve per step).
DN_MODE_BOUNDARY float mul(int steps) {
  const dn_vf4 g = dn_vf_dup(0.81f);
  dn_vf4 sum = dn_vf_zero();
  for (int s = 0; s < steps; ++s) sum = dn_vf_add(sum, dn_vf_mul(input(s), g));
  return dn_vf_lane(sum, 0);
}

// The signal functions, on inputs of ordinary magnitude (in [-1, 1); log,
// sqrt and pow take their magnitude plus 0.5).
template <dn_vf4 (*kF)(dn_vf4), bool kPositive>
DN_MODE_BOUNDARY float func(int steps) {
  const dn_vf4 half = dn_vf_dup(0.5f);
  dn_vf4 sum = dn_vf_zero();
  for (int s = 0; s < steps; ++s) {
    const dn_vf4 x = kPositive ? dn_vf_add(dn_vf_abs(input(s)), half) : input(s);
    sum = dn_vf_add(sum, kF(x));
  }
  return dn_vf_lane(sum, 0);
}
dn_vf4 powOfInput(dn_vf4 x) {
  return sFunc_pow(x, dn_vf_dup(2.5f));
}
// The same loop with the input's adjustment and no function, to subtract
// from the rows of log, sqrt and pow.
dn_vf4 identity(dn_vf4 x) {
  return x;
}

// The signal division: the input over its magnitude plus 0.5.
DN_MODE_BOUNDARY float divKernel(int steps) {
  const dn_vf4 half = dn_vf_dup(0.5f);
  dn_vf4 sum = dn_vf_zero();
  for (int s = 0; s < steps; ++s) {
    const dn_vf4 x = input(s);
    sum = dn_vf_add(sum, sDiv_run(x, dn_vf_add(dn_vf_abs(x), half)));
  }
  return dn_vf_lane(sum, 0);
}

// The signal-coefficient biquad, its coefficients varying by lane and by
// step (the input vectors in turn).
DN_MODE_BOUNDARY float sbiquad(int steps) {
  static SignalSbiquad o;
  sSbiquad_init(&o);
  const dn_vf4 b0 = dn_vf_dup(0.0201f), b2 = dn_vf_dup(0.0201f), a2 = dn_vf_dup(0.6414f);
  const dn_vf4 small = dn_vf_dup(0.001f), a1 = dn_vf_dup(-1.561f);
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    SignalSbiquadRun r;
    sSbiquad_begin(&o, &r, kRun);
    for (int s = 0; s < kRun; ++s) {
      const dn_vf4 x = input(s), wobble = dn_vf_mul(input(s + 1), small);
      const dn_vf4 y = sSbiquad_run(&o, &r, x, b0, dn_vf_add(b0, b0), b2, dn_vf_add(a1, wobble),
                                    dn_vf_sub(a2, wobble));
      sum = dn_vf_add(sum, y);
    }
    sSbiquad_end(&o, &r);
  }
  return dn_vf_lane(sum, 0);
}

// A z1 in no loop: a shift of the lanes.
DN_MODE_BOUNDARY float z1(int steps) {
  static SignalZ1 o;
  sZ1_init(&o);
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    SignalZ1Run r;
    sZ1_begin(&o, &r, kRun);
    for (int s = 0; s < kRun; ++s) sum = dn_vf_add(sum, sZ1_run(&o, &r, input(s)));
    sZ1_end(&o, &r);
  }
  return dn_vf_lane(sum, 0);
}

// The loop y = sin(x + 0.7 z1(y)) as the generated step computes it: four
// passes, then y and the z1's output put together from them.
DN_MODE_BOUNDARY float z1loop(int steps) {
  static SignalZ1 o;
  sZ1_init(&o);
  const DnVfConstant<0x3f333333u> amount{};  // 0.7
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    SignalZ1Run r;
    sZ1_begin(&o, &r, kRun);
    for (int s = 0; s < kRun; ++s) {
      const dn_vf4 x = input(s);
      dn_vf4 z[4], y[4];
      z[0] = sZ1_previous(&o, &r);
      y[0] = sFunc_sin(dn_vf_add(x, dn_vf_mulNoTiny(z[0], amount)));
      z[1] = dn_vf_splat<0>(y[0]);
      y[1] = sFunc_sin(dn_vf_add(x, dn_vf_mulNoTiny(z[1], amount)));
      z[2] = dn_vf_splat<1>(y[1]);
      y[2] = sFunc_sin(dn_vf_add(x, dn_vf_mulNoTiny(z[2], amount)));
      z[3] = dn_vf_splat<2>(y[2]);
      y[3] = sFunc_sin(dn_vf_add(x, dn_vf_mulNoTiny(z[3], amount)));
      sZ1_keep(&o, &r, y[3]);
      sum = dn_vf_add(
          sum, dn_vf_add(sZ1_lanes(y[0], y[1], y[2], y[3]), sZ1_lanes(z[0], z[1], z[2], z[3])));
    }
    sZ1_end(&o, &r);
  }
  return dn_vf_lane(sum, 0);
}

// The library's sine (patches/lib/osc.dnp) as the step computes it: the
// phasor, less a half, times -2 pi, and the sine.
DN_MODE_BOUNDARY float sine(int steps) {
  static SignalPhasor o;
  sPhasor_init(&o, 44100.0);
  const dn_vf4 hz = dn_vf_dup(440.0f);
  const DnVfConstant<0x3F000000u> half{};
  const DnVfConstant<0xc0c90fdbu> minusTwoPi{};
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    SignalPhasorRun r;
    sPhasor_begin(&o, &r, kRun);
    for (int s = 0; s < kRun; ++s) {
      const dn_vf4 p = dn_vf_sub(sPhasor_run(&o, &r, dn_vf_add(hz, input(s))), half);
      sum = dn_vf_add(sum, sFunc_sin(dn_vf_mulNoTiny(p, minusTwoPi)));
    }
    sPhasor_end(&o, &r);
  }
  return dn_vf_lane(sum, 0);
}

// The band-limited oscillators at about 440 Hz (a jump every 100 frames).
template <dn_vf4 (*kWave)(const SignalPhasor *, SignalPhasorRun *, dn_vf4)>
DN_MODE_BOUNDARY float blep(int steps) {
  static SignalPhasor o;
  sPhasor_init(&o, 44100.0);
  const dn_vf4 hz = dn_vf_dup(440.0f);
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    SignalPhasorRun r;
    sPhasor_begin(&o, &r, kRun);
    for (int s = 0; s < kRun; ++s) sum = dn_vf_add(sum, kWave(&o, &r, dn_vf_add(hz, input(s))));
    sPhasor_end(&o, &r);
  }
  return dn_vf_lane(sum, 0);
}

// A gate message into the envelope at timestamp t.
void adsrGate(SignalAdsr *o, float value, uint32_t t) {
  alignas(8) unsigned char storage[32];
  DnMessage *m = reinterpret_cast<DnMessage *>(storage);
  msg_init(m, 1, t);
  msg_setFloat(m, 0, value);
  sAdsr_onMessage(nullptr, o, 0, m);
}

// The envelope inside a long attack: every step one vector computation.
DN_MODE_BOUNDARY float adsr(int steps) {
  static SignalAdsr o;
  sAdsr_init(&o, 1e6f, 10.0f, 0.5f, 10.0f, 44100.0, 0u);
  adsrGate(&o, 1.0f, 0u);
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    SignalAdsrRun r;
    sAdsr_begin(&o, &r, kRun);
    for (int s = 0; s < kRun; ++s) sum = dn_vf_add(sum, dn_vf_add(sAdsr_run(&o, &r), input(s)));
    sAdsr_end(&o, &r);
  }
  return dn_vf_lane(sum, 0);
}

// The envelope with a gate at every step, opening and closing in turn: every
// step frame by frame (the dearest case).
DN_MODE_BOUNDARY float adsrgate(int steps) {
  static SignalAdsr o;
  sAdsr_init(&o, 1e6f, 10.0f, 0.5f, 1e6f, 44100.0, 0u);
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    for (int s = 0; s < kRun; ++s) {
      adsrGate(&o, (s & 1) ? 0.0f : 1.0f, o.time + 2u);
      SignalAdsrRun r;
      sAdsr_begin(&o, &r, 1);
      sum = dn_vf_add(sum, dn_vf_add(sAdsr_run(&o, &r), input(s)));
      sAdsr_end(&o, &r);
    }
  }
  return dn_vf_lane(sum, 0);
}

// The library's pink noise (patches/lib/noise.dnp) as the step computes
// it: the noise, three one-pole biquads of it, a constant product and the sum.
DN_MODE_BOUNDARY float pink(int steps) {
  static SignalVari n;
  static SignalBiquad_k low, middle, high;
  sVari_init(&n, 1, -1640531528, false);
  sBiquad_k_init(&low, 0.0198092f, 0.0f, 0.0f, -0.99765f, 0.0f);
  sBiquad_k_init(&middle, 0.05930328f, 0.0f, 0.0f, -0.963f, 0.0f);
  sBiquad_k_init(&high, 0.21053826f, 0.0f, 0.0f, -0.57f, 0.0f);
  const DnVfConstant<0x3d17635eu> direct{};  // 0.03696
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    SignalVariRun rn;
    SignalBiquad_kRun rl, rm, rh;
    sVari_begin(&n, &rn, kRun);
    sBiquad_k_begin(&low, &rl, kRun);
    sBiquad_k_begin(&middle, &rm, kRun);
    sBiquad_k_begin(&high, &rh, kRun);
    for (int s = 0; s < kRun; ++s) {
      const dn_vf4 x = sVari_noiseRun(&n, &rn);
      const dn_vf4 y = dn_vf_add(dn_vf_add(dn_vf_add(sBiquad_k_run<true>(&low, &rl, x),
                                                     sBiquad_k_run<true>(&middle, &rm, x)),
                                           sBiquad_k_run<true>(&high, &rh, x)),
                                 dn_vf_mul(x, direct));
      sum = dn_vf_add(sum, dn_vf_add(y, input(s)));
    }
    sBiquad_k_end(&high, &rh);
    sBiquad_k_end(&middle, &rm);
    sBiquad_k_end(&low, &rl);
    sVari_end(&n, &rn);
  }
  return dn_vf_lane(sum, 0);
}

// The delay line: its writer alone, and the writer with one tap after it,
// of each mode, reading at a delay that is a signal (1000 samples plus up to
// 500, by lane and by step: one product and one sum of the driver's own per
// step) or a constant (1000.25 samples).
SignalDelay gLine;  // 4096 samples

DN_MODE_BOUNDARY float delwrite(int steps) {
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    SignalDelayRun r;
    sDelay_begin(&gLine, &r, kRun);
    for (int s = 0; s < kRun; ++s) {
      const dn_vf4 x = input(s);
      sDelay_write(&gLine, &r, x);
      sum = dn_vf_add(sum, x);
    }
    sDelay_end(&gLine, &r);
  }
  return dn_vf_lane(sum, 0);
}

template <int kMode, bool kConstant>
DN_MODE_BOUNDARY float deltap(int steps) {
  static SignalDelayTap o;
  sDelay_tapInit(&o, kMode, 1.0f, 4096.0f, 1000.25f, false, 48000.0);
  const DnVfConstant<0x43fa0000u> depth{};   // 500
  const DnVfConstant<0x447a0000u> middle{};  // 1000
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    SignalDelayRun r;
    SignalDelayTapRun t;
    sDelay_begin(&gLine, &r, kRun);
    sDelay_tapBegin(&o, &t, kRun);
    for (int s = 0; s < kRun; ++s) {
      const dn_vf4 x = input(s);
      sDelay_write(&gLine, &r, x);
      if (kConstant) {
        sum = dn_vf_add(sum, sDelay_tapConstant<kMode, true>(&o, &t, &r));
      } else {
        const dn_vf4 d = dn_vf_add(dn_vf_mulNoTiny(input(s + 1), depth), middle);
        sum = dn_vf_add(sum, sDelay_tap<kMode, true, false>(&o, &t, &r, d));
      }
    }
    sDelay_tapEnd(&o, &t);
    sDelay_end(&gLine, &r);
  }
  return dn_vf_lane(sum, 0);
}

// The library's echo (patches/lib/delay.dnp) as the generated step runs
// it: a cubic tap at a constant time in ms (which messages set) that feeds
// its own line, the product by the feedback and the sum with the input
// written into the line.
DN_MODE_BOUNDARY float echo(int steps) {
  static SignalDelayTap o;
  sDelay_tapInit(&o, SIGNAL_DELAY_CUBIC, 5.0f, 4096.0f, 20.0f, true, 48000.0);
  const dn_vf4 gain = dn_vf_dup(0.6f);
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    SignalDelayRun r;
    SignalDelayTapRun t;
    sDelay_tapBegin(&o, &t, kRun);
    sDelay_begin(&gLine, &r, kRun);
    for (int s = 0; s < kRun; ++s) {
      const dn_vf4 echoes =
          dn_vf_mul(sDelay_tapConstant<SIGNAL_DELAY_CUBIC, false>(&o, &t, &r), gain);
      const dn_vf4 y = dn_vf_add(input(s), echoes);
      sDelay_write(&gLine, &r, y);
      sum = dn_vf_add(sum, y);
    }
    sDelay_end(&gLine, &r);
    sDelay_tapEnd(&o, &t);
  }
  return dn_vf_lane(sum, 0);
}

// The library's four taps: the writer, four cubic taps at constant times
// and their sum.
DN_MODE_BOUNDARY float taps4(int steps) {
  static SignalDelayTap o[4];
  const float ms[4] = {0.1f, 1.23f, 7.5f, 25.0f};
  for (int k = 0; k < 4; ++k) {
    sDelay_tapInit(&o[k], SIGNAL_DELAY_CUBIC, 1.0f, 4096.0f, ms[k], true, 48000.0);
  }
  dn_vf4 sum = dn_vf_zero();
  for (int b = 0; b < steps; b += kRun) {
    SignalDelayRun r;
    SignalDelayTapRun t[4];
    sDelay_begin(&gLine, &r, kRun);
    for (int k = 0; k < 4; ++k) sDelay_tapBegin(&o[k], &t[k], kRun);
    for (int s = 0; s < kRun; ++s) {
      sDelay_write(&gLine, &r, input(s));
      dn_vf4 mix = sDelay_tapConstant<SIGNAL_DELAY_CUBIC, true>(&o[0], &t[0], &r);
      for (int k = 1; k < 4; ++k) {
        mix = dn_vf_add(mix, sDelay_tapConstant<SIGNAL_DELAY_CUBIC, true>(&o[k], &t[k], &r));
      }
      sum = dn_vf_add(sum, mix);
    }
    for (int k = 0; k < 4; ++k) sDelay_tapEnd(&o[k], &t[k]);
    sDelay_end(&gLine, &r);
  }
  return dn_vf_lane(sum, 0);
}

const struct {
  const char *name;
  float (*run)(int);
} kKernels[] = {
    {"none", none},
    {"biquad", biquad},
    {"noise", noise},
    {"phasor", phasor},
    {"tabread", tabread},
    {"tabwrite", tabwrite},
    {"tapread", tapread},
    {"tappair", tappair},
    {"floor", floorKernel},
    {"recip", recip},
    {"mul", mul},
    {"sin", func<sFunc_sin, false>},
    {"tanh", func<sFunc_tanh, false>},
    {"exp", func<sFunc_exp, false>},
    {"log", func<sFunc_log, true>},
    {"sqrt", func<sFunc_sqrt, true>},
    {"pow", func<powOfInput, true>},
    {"positive", func<identity, true>},
    {"sbiquad", sbiquad},
    {"z1", z1},
    {"z1loop", z1loop},
    {"div", divKernel},
    {"sine", sine},
    {"blsaw", blep<sBlep_saw>},
    {"blsquare", blep<sBlep_square>},
    {"adsr", adsr},
    {"adsrgate", adsrgate},
    {"pink", pink},
    {"delwrite", delwrite},
    {"deltapint", deltap<SIGNAL_DELAY_INT, false>},
    {"deltaplin", deltap<SIGNAL_DELAY_LINEAR, false>},
    {"deltapcub", deltap<SIGNAL_DELAY_CUBIC, false>},
    {"deltapintk", deltap<SIGNAL_DELAY_INT, true>},
    {"deltaplink", deltap<SIGNAL_DELAY_LINEAR, true>},
    {"deltapcubk", deltap<SIGNAL_DELAY_CUBIC, true>},
    {"echo", echo},
    {"taps4", taps4},
};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wex-kernels KERNEL STEPS\n");
    return 2;
  }
  const int steps = std::atoi(argv[2]);
  if (steps <= 0 || steps % kRun != 0) {
    std::fprintf(stderr, "wex-kernels: STEPS must be a positive multiple of %d\n", kRun);
    return 2;
  }
  fillInputs();
  dTable_init(&gTable, 4097);
  sDelay_init(&gLine, 4096);
  for (const auto &k : kKernels) {
    if (std::strcmp(k.name, argv[1]) != 0) continue;
    const DnVectorMode saved = dn_vBeginStep();
    const float result = k.run(steps);
    dn_vEndStep(saved);
    std::printf("%s %d steps: %g\n", k.name, steps, static_cast<double>(result));
    dTable_free(&gTable);
    sDelay_free(&gLine);
    return 0;
  }
  std::fprintf(stderr, "wex-kernels: no kernel '%s'\n", argv[1]);
  return 2;
}

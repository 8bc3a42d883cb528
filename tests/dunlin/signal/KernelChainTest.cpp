// A chain of every kernel, run for many steps from fixed seeds in step mode
// (messages between the steps), digested bit for bit. The digest is the same in every build
// flavour; a difference means some back end or compiler setting changed the arithmetic.
#include <gtest/gtest.h>

#include "source/dunlin/SignalBiquad.h"
#include "source/dunlin/SignalPhasor.h"
#include "source/dunlin/SignalTabread.h"
#include "source/dunlin/SignalTabwrite.h"
#include "source/dunlin/SignalVar.h"
#include "tests/dunlin/signal/SignalTestSupport.h"

namespace {

// Hashes the bit patterns of the lanes in order, so swapped values, or 0.0 against -0.0, change
// the result even where a float comparison would not.
struct Digest {
  uint64_t h = 14695981039346656037ull;  // FNV-1a, 64 bits
  void add(dn_vf4 v) {
    for (int k = 0; k < 4; ++k) {
      uint32_t u = dn_floatBits(dn_vf_lane(v, k));
      // Shifting takes the low byte first whatever the host's byte order.
      for (int b = 0; b < 4; ++b) h = (h ^ ((u >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
  }
};

TEST(SignalKernels, ChainDigestIsTheSameOnEveryBackEnd) {
  FakeContext c;
  // The writer, both readers and the head reader all share this table, so it is freed only after
  // the last step.
  DnTable line;
  dTable_init(&line, 1000);
  SignalVari noise;
  sVari_init(&noise, 0, 0, false);
  sVari_onMessage(&c.base, &noise, Msg::floats({12345.0f, 1.0f}).m());
  SignalBiquad_k low, band;
  sBiquad_k_init(&low, 0.0200834f, 0.0401667f, 0.0200834f, -1.5610181f, 0.6413515f);
  sBiquad_k_init(&band, 0.0046f, 0.0f, -0.0046f, -1.9897f, 0.9908f);
  SignalPhasor mod, car;
  sPhasor_init(&mod, 44100.0);
  sPhasor_init(&car, 44100.0);
  sPhasor_onMessage(&c.base, &car, 1, Msg::floats({0.3f}).m());
  SignalTabwrite w;
  sTabwrite_init(&w, &line);
  SignalTabread tap, stream;
  sTabread_init(&tap, &line, false);
  sTabread_init(&stream, &line, true);
  SignalTabhead head;
  sTabhead_init(&head, &line);
  SignalBiquad sig;
  sBiquad_init(&sig);

  Digest d;
  for (int step = 0; step < 20000; ++step) {
    // Restarts before a four-frame write could pass the end: head 996 still fits, since 996 + 4 =
    // 1000.
    if (w.head + 4 > 1000) sTabwrite_onMessage(&c.base, &w, 1, Msg::bang().m());
    if (stream.head + 4 > 1000) sTabread_onMessage(&c.base, &stream, 0, Msg::bang().m());
    dn_vRunStep([&] {
      dn_vf4 n = sVari_noiseStep(&noise);
      dn_vf4 e = sBiquad_k_process(&low, n);
      dn_vf4 m = sPhasor_cosine(sPhasor_process(&mod, dn_vf_mul(e, dn_vf_dup(3000.0f))));
      // The 0.01 floor keeps the reciprocal finite when e is zero.
      dn_vf4 t = dn_vf_add(dn_vf_abs(e), dn_vf_dup(0.01f));
      dn_vf4 fc = dn_vf_add(
          dn_vf_mul(dn_vf_mul(dn_vf_dup(1000.0f), dn_vf_recipEstimate(t)), dn_vf_dup(0.5f)),
          dn_vf_mul(m, dn_vf_dup(1000.0f)));
      dn_vf4 tone = sPhasor_cosine(sPhasor_process(&car, fc));
      dn_vf4 b = sBiquad_k_process(&band, dn_vf_add(tone, dn_vf_mul(n, dn_vf_dup(0.1f))));
      dn_vf4 k = dn_vf_max(dn_vf_min(b, dn_vf_dup(1.0f)), dn_vf_dup(-1.0f));
      __dn_tabwrite_f(&w, k);
      dn_vf4 q = dn_vf_sub(dn_vf_add(__dn_tabhead_f(&head), dn_vf_set(-8, -7, -6, -5)),
                           dn_vf_max(dn_vf_mul(dn_vf_abs(e), dn_vf_dup(900.0f)), dn_vf_dup(1.0f)));
      // A negative position wraps by 998, not 1000: -3 becomes 995, and even a wrapped 998 leaves
      // the read at i + 1 on frame 999, the last one.
      q = dn_vf_add(q, dn_vf_select(dn_vf_cmpgt(dn_vf_zero(), q), dn_vf_dup(998.0f), dn_vf_zero()));
      dn_vi4 i = dn_vf_toInt(q);
      dn_vf4 lo = __dn_tabread_if(&tap, i), up = __dn_tabread_if(&tap, dn_vi_add(i, dn_vi_dup(1)));
      // Linear interpolation: q = 995.25 takes a quarter of the way from frame 995 to 996.
      dn_vf4 y = dn_vf_add(dn_vf_mul(dn_vf_sub(up, lo), dn_vf_sub(q, dn_vf_floor(q))), lo);
      dn_vf4 s;
      // The feedback weights stay near 0.5 and 0.2 at most, a sum below 1, so the recursion stays
      // bounded while its coefficients vary.
      __dn_biquad_f(&sig, y, dn_vf_dup(0.5f), e, dn_vf_dup(0.25f), dn_vf_mul(m, dn_vf_dup(0.5f)),
                    dn_vf_dup(0.2f), &s);
      // Intermediate signals are hashed too; the order of these calls is part of the expected
      // digest.
      d.add(k);
      d.add(y);
      d.add(s);
      d.add(__dn_tabread_f(&stream));
    });
  }
  dTable_free(&line);
  EXPECT_EQ(d.h, 0x3aa6ba07af7985e8ull) << std::hex << "digest 0x" << d.h;
}

}  // namespace

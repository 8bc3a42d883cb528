// The pluck example (patches/pluck.dnp): a note-on to the receiver "notein"
// ([note velocity channel]) plucks a string at the note's pitch, as loud as
// its velocity, which then dies away; a note-off plucks nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"
#include "tests/patches/PatchRender.h"

namespace {

constexpr double kRate = 44100.0;

class String {
 public:
  String() : c(dn_patch.create(kRate)) {}
  ~String() { dn_patch.release(c); }
  void note(float note, float velocity) {
    DnMessage *m = DN_MSG_ON_STACK(3);
    msg_init(m, 3, 0);
    msg_setFloat(m, 0, note);
    msg_setFloat(m, 1, velocity);
    msg_setFloat(m, 2, 1.0f);  // channel
    dn_scheduleMessageForReceiver(c, "notein", m, 0.0);
  }
  std::vector<float> play(double seconds) {
    return playPatch(c, static_cast<int>(std::ceil(seconds * kRate)));
  }

 private:
  DnBase *c;
};

double rms(const std::vector<float> &x, size_t from, size_t to) {
  double s = 0.0;
  for (size_t i = from; i < to; i++) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / static_cast<double>(to - from));
}

// The period in samples, interpolated: the first lag from 20 to 1000
// samples whose normalised autocorrelation over [from, from + 4096) is a
// peak within a tenth of the largest (its multiples come close to it, and
// at a period of whole samples plus a half the second one beats it),
// refined by a parabola through its neighbours.
double period(const std::vector<float> &x, size_t from) {
  auto corr = [&](int lag) {
    double s = 0.0, a = 0.0, b = 0.0;
    for (size_t i = from; i < from + 4096; i++) {
      s += static_cast<double>(x[i]) * x[i + lag];
      a += static_cast<double>(x[i]) * x[i];
      b += static_cast<double>(x[i + lag]) * x[i + lag];
    }
    return s / std::sqrt(a * b);
  };
  std::vector<double> c(1002, 0.0);
  double top = 0.0;
  for (int lag = 19; lag <= 1001; lag++) {
    c[lag] = corr(lag);
    if (lag >= 20 && lag <= 1000 && c[lag] > top) top = c[lag];
  }
  int best = 20;
  while (best < 1000 && !(c[best] >= 0.9 * top && c[best] >= c[best - 1] && c[best] >= c[best + 1]))
    best++;
  const double l = corr(best - 1), m = corr(best), r = corr(best + 1);
  return best + 0.5 * (l - r) / (l - 2 * m + r);
}

TEST(Pluck, ANoteOnRingsAtItsPitch) {
  ASSERT_STREQ(dn_patch.name, "pluck");
  struct Case {
    float note;
    double hz;
  } cases[] = {{69.0f, 440.0}, {57.0f, 220.0}, {45.0f, 110.0}, {81.0f, 880.0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.note);
    String s;
    s.note(k.note, 100.0f);
    const std::vector<float> sound = s.play(1.0);
    // The delay is whole samples, so the pitch is within about half a
    // sample's share of the period.
    const double hz = kRate / period(sound, 4410);
    EXPECT_NEAR(hz, k.hz, k.hz * (0.004 + k.hz / kRate));
    EXPECT_GT(rms(sound, 0, 4410), 0.01);
  }
}

TEST(Pluck, TheStringDiesAwayAndANoteOffPlucksNothing) {
  String s;
  s.note(60.0f, 0.0f);  // a note-off: nothing
  const std::vector<float> quiet = s.play(0.2);
  for (size_t i = 0; i < quiet.size(); i++) ASSERT_EQ(quiet[i], 0.0f) << i;
  s.note(60.0f, 127.0f);
  const std::vector<float> sound = s.play(2.0);
  const double first = rms(sound, 0, 22050);
  EXPECT_GT(first, 0.02);
  EXPECT_LT(rms(sound, 66150, 88200), first * 0.5) << "quieter after 1.5 s";
  s.note(60.0f, 0.0f);  // the note-off lets it ring on
  const std::vector<float> after = s.play(0.1);
  EXPECT_GT(rms(after, 0, after.size()), 0.0);
}

// A note-off of another note, while the string rings, changes nothing: the
// string keeps its pitch and is not plucked again.
TEST(Pluck, ANoteOffOfAnotherNoteLeavesTheString) {
  String alone, s;
  alone.note(69.0f, 100.0f);
  s.note(69.0f, 100.0f);
  const std::vector<float> before = s.play(0.1);
  const std::vector<float> expected = alone.play(1.2);
  s.note(57.0f, 0.0f);
  const std::vector<float> after = s.play(1.0);
  ASSERT_GE(expected.size(), before.size() + after.size());
  for (size_t i = 0; i < after.size(); i++) {
    ASSERT_EQ(after[i], expected[before.size() + i]) << i;
  }
  EXPECT_NEAR(kRate / period(after, 4410), 440.0, 440.0 * (0.004 + 440.0 / kRate));
}

// The burst is as loud as the velocity.
TEST(Pluck, TheVelocitySetsTheLoudness) {
  auto loudness = [](float velocity) {
    String s;
    s.note(64.0f, velocity);
    const std::vector<float> sound = s.play(0.3);
    return rms(sound, 0, sound.size());
  };
  const double soft = loudness(32.0f), loud = loudness(127.0f);
  EXPECT_GT(loud / soft, 127.0 / 32.0 * 0.6);
  EXPECT_LT(loud / soft, 127.0 / 32.0 * 1.6);
}

}  // namespace

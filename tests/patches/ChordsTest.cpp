// The polyphonic example (patches/chords.dnp): notes at the receiver
// "notein" go to four voices of a sine with an envelope, and the patch plays
// their sum. Each sequence, the example's own events file among them, is
// played as wex-render plays an events file and compared sample for sample
// with a model of the voices: which voice each note takes (a free one, the
// one released longest ago, else the one whose note began longest ago,
// stolen), its pitch, the frame it starts at and its envelope.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"
#include "source/live/EventsFormat.h"
#include "source/live/LiveDelivery.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kVoices = 4;

// A message of an events text at the frame it takes effect: the first frame
// of its 4-frame step, and not before frame 4 (the first step runs the load
// sequence).
typedef std::pair<uint64_t, LiveEvent> Timed;

std::vector<Timed> readEvents(const std::string &text) {
  std::vector<Timed> events;
  std::istringstream in(text);
  std::string line, error;
  for (int number = 1; std::getline(in, line); number++) {
    uint64_t frame = 0;
    LiveEvent e;
    const int got = live_parseEvent(line, dn_patch.receivers, &frame, &e, &error);
    EXPECT_GE(got, 0) << "line " << number << ": " << error;
    if (got <= 0) continue;
    EXPECT_EQ(e.numArgs, 3) << "line " << number << ": [note velocity channel]";
    events.emplace_back(std::max<uint64_t>(frame & ~uint64_t{3}, 4), e);
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const Timed &a, const Timed &b) { return a.first < b.first; });
  return events;
}

// Channel 0 of the patch playing the events for `frames` frames, delivered
// as wex-render --events delivers them; the other channel is the same.
std::vector<float> playPatch(const std::vector<Timed> &events, int frames) {
  DnBase *c = dn_patch.create(kRate);
  const int channels = dn_patch.numOutputChannels;
  std::vector<float> out, block(4 * channels);
  size_t next = 0;
  for (int f = 0; f < frames; f += 4) {
    while (next < events.size() && events[next].first == static_cast<uint64_t>(f)) {
      live_deliver(&events[next].second, c, c->blockStartTimestamp, dn_patch.sendToReceiver);
      next++;
    }
    EXPECT_EQ(dn_patch.process(c, nullptr, block.data(), 4), 4);
    for (int k = 0; k < 4; k++) {
      for (int ch = 1; ch < channels; ch++) {
        EXPECT_EQ(block[4 * ch + k], block[k]) << "channel " << ch << " at frame " << f + k;
      }
      out.push_back(block[k]);
    }
  }
  dn_patch.release(c);
  return out;
}

// One voice as the description builds it: a phase accumulator of 2^32
// units a cycle (each frame's increment the frequency times the units per
// Hz, truncated) from 0 at each note on, its sine, times a one-pole envelope
// y = b0 x - a1 y' of the level velocity / 508 while the note is held (a
// 5 ms attack) and 0 after (an 80 ms release).
struct ModelVoice {
  float hz = 440.0f;   // pitch
  uint32_t phase = 0;  // phase units
  double level = 0.0;  // the envelope's input
  double b0 = 0.0;     // the envelope's coefficients: none before a first note
  double a1 = 0.0;
  double envelope = 0.0;  // its output

  void noteOn(float note, float velocity) {
    hz = 440.0f * std::exp((note - 69.0f) * 0.057762265f);
    phase = 0;
    level = static_cast<double>(velocity * 0.0019685039f);
    b0 = static_cast<double>(0.0045249f);
    a1 = static_cast<double>(-0.9954751f);
  }
  void noteOff() {
    level = 0.0;
    b0 = static_cast<double>(0.00028339f);
    a1 = static_cast<double>(-0.99971661f);
  }
  double next() {
    const float unitsPerHz = static_cast<float>(4294967295.0 / kRate);
    phase += static_cast<uint32_t>(static_cast<int32_t>(hz * unitsPerHz));
    envelope = b0 * level - a1 * envelope;
    const double cycles = static_cast<double>(phase >> 9) / 8388608.0;
    return std::sin(2.0 * M_PI * cycles) * envelope;
  }
};

// The allocator's rule, for the model: `voices` of them (0: one for every
// note, so nothing is ever stolen).
struct Model {
  struct Slot {
    ModelVoice voice;
    bool held = false;
    float note = 0.0f, channel = 0.0f;
    uint64_t since = 0;  // order of its last note on or off
  };
  explicit Model(int voices) : slots(voices == 0 ? 64 : voices) {}
  std::vector<Slot> slots;
  uint64_t count = 0;
  int stolen = 0;  // notes that took a voice from another

  void take(const LiveEvent &e) {
    const float note = e.values[0], velocity = e.values[1], channel = e.values[2];
    int k = -1;
    for (size_t i = 0; i < slots.size(); i++) {
      if (slots[i].held && slots[i].note == note && slots[i].channel == channel) k = int(i);
    }
    if (velocity <= 0.0f) {
      if (k < 0) return;
      slots[k].held = false;
      slots[k].since = ++count;
      slots[k].voice.noteOff();
      return;
    }
    for (int pass = 0; pass < 2 && k < 0; pass++) {
      const bool held = pass == 1;  // free voices first, then the oldest note's
      for (size_t i = 0; i < slots.size(); i++) {
        if (slots[i].held == held && (k < 0 || slots[i].since < slots[k].since)) k = int(i);
      }
      if (k >= 0 && held) stolen++;
    }
    slots[k].held = true;
    slots[k].note = note;
    slots[k].channel = channel;
    slots[k].since = ++count;
    slots[k].voice.noteOn(note, velocity);
  }

  std::vector<double> play(const std::vector<Timed> &events, int frames) {
    std::vector<double> out;
    size_t next = 0;
    for (int f = 0; f < frames; f++) {
      while (next < events.size() && events[next].first == static_cast<uint64_t>(f)) {
        take(events[next++].second);
      }
      double sum = 0.0;
      for (Slot &s : slots) sum += s.voice.next();
      out.push_back(sum);
    }
    return out;
  }
};

// The largest difference between the patch and a model, and its frame.
std::pair<double, int> largestDifference(const std::vector<float> &x,
                                         const std::vector<double> &y) {
  std::pair<double, int> worst{0.0, 0};
  for (size_t i = 0; i < x.size(); i++) {
    const double d = std::fabs(static_cast<double>(x[i]) - y[i]);
    if (d > worst.first) worst = {d, static_cast<int>(i)};
  }
  return worst;
}

std::string readFile(const char *path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Within this of the model, sample for sample: the sines' and the envelopes'
// float rounding. A note a 4-frame step early or late, or a cent off its
// pitch for a tenth of a second, is off by more than 0.01.
constexpr double kTolerance = 2e-5;

TEST(Chords, TheVoicesPlayAsTheModelSays) {
  ASSERT_STREQ(dn_patch.name, "chords");
  const struct {
    const char *name;
    std::string events;
    double seconds;
    int stolen;  // notes that take another note's voice
  } cases[] = {
      {"a chord into free voices", "0 notein 60 100 1\n0 notein 64 90 1\n0 notein 67 80 1\n", 0.3,
       0},
      {"a chord released, then notes into the voices released longest ago",
       "0 notein 60 100 1\n0 notein 64 100 1\n0 notein 67 100 1\n0 notein 71 100 1\n"
       "4000 notein 64 0 1\n5000 notein 71 0 1\n6000 notein 62 100 1\n7000 notein 69 100 1\n",
       0.4, 0},
      {"six notes into four voices steal the two oldest",
       "0 notein 48 100 1\n400 notein 52 100 1\n800 notein 55 100 1\n1200 notein 59 100 1\n"
       "6000 notein 62 100 1\n8000 notein 65 100 1\n9000 notein 48 0 1\n9000 notein 65 0 1\n",
       0.5, 2},
      {"a held note again restarts its voice; one note on two channels is two notes",
       "0 notein 60 100 1\n2000 notein 60 50 1\n3000 notein 60 100 2\n5001 notein 60 0 2\n", 0.3,
       0},
      {"the example's events file", readFile(CHORDS_EVENTS), 3.6, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int frames = static_cast<int>(c.seconds * kRate) & ~3;
    const std::vector<Timed> events = readEvents(c.events);
    const std::vector<float> sound = playPatch(events, frames);
    Model model(kVoices);
    const std::vector<double> expected = model.play(events, frames);
    EXPECT_EQ(model.stolen, c.stolen);
    const auto worst = largestDifference(sound, expected);
    EXPECT_LT(worst.first, kTolerance) << "at frame " << worst.second;
    double peak = 0.0;
    for (float x : sound) peak = std::max(peak, static_cast<double>(std::fabs(x)));
    EXPECT_GT(peak, 0.1) << "the notes are heard";
    if (c.stolen > 0) {
      // Stealing is heard: with a voice for every note, the sound differs.
      Model unlimited(0);
      const auto apart = largestDifference(sound, unlimited.play(events, frames));
      EXPECT_GT(apart.first, 0.05) << "at frame " << apart.second;
    }
  }
}

// Nothing before the first note, and silence again once every note has
// been released and its envelope has died away.
TEST(Chords, SilentBeforeTheNotesAndAfterTheirRelease) {
  const std::vector<Timed> events = readEvents("400 notein 60 100 1\n4400 notein 60 0 1\n");
  const std::vector<float> sound = playPatch(events, 44100);
  for (int i = 0; i < 400; i++) ASSERT_EQ(sound[i], 0.0f) << i;
  double tail = 0.0;
  for (int i = 40000; i < 44100; i++) tail = std::max(tail, std::fabs(double(sound[i])));
  EXPECT_LT(tail, 1e-4);
}

}  // namespace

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
#include "tests/patches/ChordsModel.h"

namespace {

constexpr double kRate = kChordsRate;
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
    std::vector<ChordsNote> notes;
    for (const Timed &e : events) {
      notes.push_back(
          ChordsNote{e.first, e.second.values[0], e.second.values[1], e.second.values[2]});
    }
    ChordsModel model(kVoices);
    const std::vector<double> expected = model.play(notes, frames);
    EXPECT_EQ(model.stolen, c.stolen);
    const auto worst = largestDifference(sound, expected);
    EXPECT_LT(worst.first, kTolerance) << "at frame " << worst.second;
    double peak = 0.0;
    for (float x : sound) peak = std::max(peak, static_cast<double>(std::fabs(x)));
    EXPECT_GT(peak, 0.1) << "the notes are heard";
    if (c.stolen > 0) {
      // Stealing is heard: with a voice for every note, the sound differs.
      ChordsModel unlimited(0);
      const auto apart = largestDifference(sound, unlimited.play(notes, frames));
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

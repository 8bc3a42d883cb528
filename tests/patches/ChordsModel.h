// A model of the chords example (patches/chords.dnp) for its tests: its
// voices computed in double precision from the notes it is played, with the
// voice allocator's rule and the library's sine and envelope.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// A [note velocity channel] message at the frame it takes effect.
struct ChordsNote {
  uint64_t frame;  // a step's first frame
  float note;      // MIDI note
  float velocity;  // 0: note off
  float channel;   // MIDI channel
};

constexpr double kChordsRate = 44100.0;  // Hz: the envelope's constants are for this rate

// One voice as the description builds it: a phase accumulator of 2^32
// units a cycle (each frame's increment the frequency times the units per
// Hz, truncated) from 0 at each note on, its sine, times the level
// velocity / 508 of its last note on and an ADSR envelope of linear
// segments (frame j of n from a to b is a + j (b - a) / n; a 5 ms attack
// from the level of the frame before to 1, a 150 ms decay to 0.6, a hold,
// an 80 ms release from the level of the frame before to 0), its gate
// opened by a note on and closed by a note off.
struct ModelVoice {
  enum Stage { kIdle, kAttack, kDecay, kSustain, kRelease };
  float hz = 440.0f;      // pitch
  uint32_t phase = 0;     // phase units
  double velocity = 0.0;  // level of the last note on
  Stage stage = kIdle;    // the envelope's segment
  int j = 0, n = 1;       // frames of the segment done, and its length
  double from = 0.0;      // the segment's start level
  double to = 0.0;        // and its end level
  double envelope = 0.0;  // the envelope's level at the last frame

  static int frames(double ms) { return static_cast<int>(ms * kChordsRate / 1000.0); }
  void segment(Stage s, double target, int length) {
    stage = s;
    from = envelope;
    to = target;
    j = 0;
    n = length;
  }
  void noteOn(float note, float v) {
    hz = 440.0f * std::exp((note - 69.0f) * 0.057762265f);
    phase = 0;
    velocity = static_cast<double>(v * 0.0019685039f);
    segment(kAttack, 1.0, frames(5.0));
  }
  void noteOff() {
    if (stage != kIdle && stage != kRelease) segment(kRelease, 0.0, frames(80.0));
  }
  double next() {
    const float unitsPerHz = static_cast<float>(4294967295.0 / kChordsRate);
    phase += static_cast<uint32_t>(static_cast<int32_t>(hz * unitsPerHz));
    if (stage == kAttack || stage == kDecay || stage == kRelease) {
      j++;
      envelope = j == n ? to : from + j * (to - from) / n;
      if (j == n && stage == kAttack) {
        segment(kDecay, 0.6, frames(150.0));
      } else if (j == n) {
        stage = stage == kDecay ? kSustain : kIdle;
      }
    }
    const double cycles = static_cast<double>(phase >> 9) / 8388608.0;
    return std::sin(2.0 * M_PI * cycles) * envelope * velocity;
  }
};

// The allocator's rule, for the model: `voices` of them (0: one for every
// note, so nothing is ever stolen).
struct ChordsModel {
  struct Slot {
    ModelVoice voice;      // what it plays
    bool held = false;     // it holds a note
    float note = 0.0f;     // the note held
    float channel = 0.0f;  // its channel
    uint64_t since = 0;    // order of its last note on or off
  };
  explicit ChordsModel(int voices) : slots(voices == 0 ? 64 : voices) {}
  std::vector<Slot> slots;  // the voices
  uint64_t count = 0;       // note ons and offs taken
  int stolen = 0;           // notes that took a voice from another

  void take(const ChordsNote &e) {
    const float note = e.note, velocity = e.velocity, channel = e.channel;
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

  // The sum of the voices, frame by frame; each note takes effect at its
  // frame, in order.
  std::vector<double> play(const std::vector<ChordsNote> &events, int frames) {
    std::vector<double> out;
    size_t next = 0;
    for (int f = 0; f < frames; f++) {
      while (next < events.size() && events[next].frame == static_cast<uint64_t>(f)) {
        take(events[next++]);
      }
      double sum = 0.0;
      for (Slot &s : slots) sum += s.voice.next();
      out.push_back(sum);
    }
    return out;
  }
};

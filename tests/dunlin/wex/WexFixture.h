// Small helpers shared by the wex patch tests.
#pragma once

#include <cstdint>
#include <vector>

#include "source/dunlin/DnContext_wex.h"
#include "source/dunlin/DnContext_wexRecord.h"

// Owns one patch context for the length of a test.
class WexContext {
 public:
  explicit WexContext(double sampleRate) : c_(dn_wex_new(sampleRate)) {}
  WexContext(double sampleRate, uint32_t start) : c_(dn_wex_newAtTime(sampleRate, start)) {}
  ~WexContext() { dn_wex_free(c_); }
  WexContext(const WexContext &) = delete;
  WexContext &operator=(const WexContext &) = delete;

  DnBase *base() const { return c_; }
  Context_wex *wex() const { return ctx_intern_wex(c_); }
  DnTable *table(WexTable t) const { return &wex()->table[t]; }

  // Delivers what the first step of the first block delivers, without
  // computing any signal: the load sequence and whatever it schedules
  // before the end of that step.
  void runLoadSequence() const {
    ctx_intern_deliverMessagesBefore(c_, c_->blockStartTimestamp + 4u);
  }

  // Processes `frames` frames (a multiple of 4) in blocks of `block`, the
  // last one possibly shorter, and returns channel 0.
  std::vector<float> render(int frames, int block, std::vector<float> *right = nullptr) const {
    std::vector<float> left(static_cast<size_t>(frames));
    if (right != nullptr) right->assign(static_cast<size_t>(frames), 0.0f);
    std::vector<float> scratch(static_cast<size_t>(block));
    for (int done = 0; done < frames; done += block) {
      float *outputs[2] = {left.data() + done,
                           right != nullptr ? right->data() + done : scratch.data()};
      const int n = frames - done < block ? frames - done : block;
      dn_wex_process(c_, nullptr, outputs, n);
    }
    return left;
  }

 private:
  DnBase *c_;  // the context; owned
};

#include "tests/app/FakeWex.h"

#include "source/dunlin/DnContext_wex.h"
#include "source/dunlin/Dunlin.h"

FakeWex gFake;

namespace {
DnBase fakeContext;  // handed out by dn_wex_new; never looked into by the host
}

DnBase *dn_wex_new(double sampleRate) {
  gFake.sampleRate = sampleRate;
  if (gFake.failCreate) return nullptr;
  gFake.created++;
  return &fakeContext;
}

void dn_wex_free(DnBase *context) {
  if (context == &fakeContext) gFake.freed++;
}

int dn_getNumInputChannels(DnBase *) {
  return gFake.inputs;
}
int dn_getNumOutputChannels(DnBase *) {
  return gFake.outputs;
}

// Like the patch, processes only whole 4-frame steps.
int dn_wex_process_inline(DnBase *, float *in, float *out, int frames) {
  gFake.calls++;
  gFake.lastFrames = frames;
  gFake.lastInputNull = in == nullptr;
  gFake.lastOutputNull = out == nullptr;
  const int done = frames > 0 ? frames - frames % 4 : 0;
  gFake.lastInput.assign(in != nullptr && frames > 0 ? in : nullptr,
                         in != nullptr && frames > 0 ? in + gFake.inputs * frames : nullptr);
  if (gFake.produced.size() < static_cast<size_t>(gFake.outputs))
    gFake.produced.resize(gFake.outputs);
  for (int c = 0; out != nullptr && c < gFake.outputs; c++) {
    for (int i = 0; i < done; i++) {
      out[c * frames + i] = fakeOutput(c, i, gFake.calls);
      gFake.produced[c].push_back(out[c * frames + i]);
    }
  }
  return done;
}

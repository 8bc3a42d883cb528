#include "tests/app/FakeWex.h"

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

FakeWex gFake;

namespace {

DnBase fakeContext;  // handed out by create; never looked into by the host

DnBase *fakeNew(double sampleRate) {
  gFake.sampleRate = sampleRate;
  if (gFake.failCreate) return nullptr;
  gFake.created++;
  return &fakeContext;
}

void fakeFree(DnBase *context) {
  if (context == &fakeContext) gFake.freed++;
}

}  // namespace

int dn_getNumInputChannels(DnBase *) {
  return gFake.inputs;
}
int dn_getNumOutputChannels(DnBase *) {
  return gFake.outputs;
}
void dn_setMatrix(DnBase *, const DnMatrix *matrix) {
  gFake.matrix = matrix;
}

namespace {

// Like the patch, processes only whole 4-frame steps.
int fakeProcess(DnBase *, float *in, float *out, int frames) {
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
  // The matrix: what each input reads, and an output that names its frame.
  if (const DnMatrix *m = gFake.matrix) {
    gFake.matrixSeen.resize(m->inChannels);
    gFake.latestSeen.assign(m->latest, m->latest + m->inChannels);
    for (int c = 0; c < m->inChannels; c++)
      for (int i = 0; i < done; i++) gFake.matrixSeen[c].push_back(dMatrix_input(m, c)[i]);
    for (int c = 0; c < m->outChannels; c++)
      for (int i = 0; i < done; i++)
        dMatrix_output(m, c)[i] = fakeMatrixOutput(c, gFake.framesDone + i);
  }
  if (done > 0) gFake.framesDone += done;
  return done;
}

}  // namespace

// The fake as the program's one patch set; the host takes the channel
// counts from the context, which the fake sets per test.
namespace {
const char *const kFakeReceivers[] = {nullptr};
void fakeSend(DnBase *, int, DnMessage *) {}
// It uses every matrix channel each way.
const DnPatch kFakePatch = {"fake",         "",      0, 2, fakeNew, fakeProcess, fakeFree, 8, 8,
                            kFakeReceivers, fakeSend};
}  // namespace
const DnPatch *const dn_patchSet[] = {&kFakePatch};
const int dn_patchSetSize = 1;
const char *const dn_defaultPatchName = "fake";

#include "source/render.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "source/dunlin/DnCheck.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnTable.h"
#include "source/dunlin/Dunlin.h"
#include "source/live/LiveDelivery.h"

const DnPatch *gPatch = nullptr;
DnBase *gDunlinContext = nullptr;
int gInputChannels = 0;
int gOutputChannels = 0;
float *gInputBuffers = nullptr;
float *gOutputBuffers = nullptr;
int gBufferFrames = 0;
float *gCarryBuffers = nullptr;
int gCarryFrames = 0;
DnMatrix gMatrix = {};
int gMatrixChannels = 0;
int gMatrixFrames = 0;
float *gMatrixInBuffers = nullptr;
float *gMatrixOutBuffers = nullptr;
float *gMatrixLatest = nullptr;
float *gMatrixCarry = nullptr;

namespace {

// Zeroed channels x frames floats, or null (also for zero channels and for a
// size that does not fit in size_t).
float *allocateChannels(int channels, int frames) {
  if (channels <= 0) return nullptr;
  if (static_cast<size_t>(frames) > SIZE_MAX / sizeof(float) / static_cast<size_t>(channels)) {
    return nullptr;
  }
  return static_cast<float *>(std::calloc(static_cast<size_t>(channels) * frames, sizeof(float)));
}

void releaseAll() {
  if (gDunlinContext != nullptr) gPatch->release(gDunlinContext);
  std::free(gInputBuffers);
  std::free(gOutputBuffers);
  std::free(gCarryBuffers);
  std::free(gMatrixInBuffers);
  std::free(gMatrixOutBuffers);
  std::free(gMatrixLatest);
  std::free(gMatrixCarry);
  gDunlinContext = nullptr;
  gInputBuffers = nullptr;
  gOutputBuffers = nullptr;
  gCarryBuffers = nullptr;
  gBufferFrames = 0;
  gCarryFrames = 0;
  gMatrix = DnMatrix{};
  gMatrixChannels = 0;
  gMatrixFrames = 0;
  gMatrixInBuffers = nullptr;
  gMatrixOutBuffers = nullptr;
  gMatrixLatest = nullptr;
  gMatrixCarry = nullptr;
}

// Frames rounded up to whole patch steps.
int wholeSteps(int frames) {
  return (frames + kPatchStepFrames - 1) & ~(kPatchStepFrames - 1);
}

// Copies frames [from, from + count) of each patch output channel (channel
// stride `frames`) to interleaved frames [at, at + count) of audioOut. A
// mono patch plays on both of the first two outputs, as the offline
// renderer writes it.
void interleave(const float *channels, int frames, int from, int count, float *audioOut, int at,
                int stride) {
  const bool mono = gOutputChannels == 1 && stride >= 2;
  for (int i = 0; i < count; i++) {
    for (int c = 0; c < gOutputChannels && c < stride; c++) {
      audioOut[(at + i) * stride + c] = channels[c * frames + from + i];
    }
    if (mono) audioOut[(at + i) * stride + 1] = channels[from + i];
  }
}

// The matrix frame that audio frame a of a block falls in: a block of
// audioFrames frames spans matrixFrames matrix frames evenly. Frames past
// the block (computed ahead) hold its last matrix frame.
int matrixFrameOf(int a, int matrixFrames, int audioFrames) {
  const long j = static_cast<long>(a) * matrixFrames / audioFrames;
  return j < matrixFrames ? static_cast<int>(j) : matrixFrames - 1;
}

// Sets the patch's matrix inputs for a call of `frames` frames that starts
// at audio frame `from` of the block: each channel's sample held over the
// audio frames its matrix frame covers. Only the channels that both the
// engine and the patch have are copied; the patch's others stay at 0.
void fillMatrixIn(const uint16_t *samples, int matrixFrames, int audioFrames, int from,
                  int frames) {
  const int C = gMatrixChannels;
  const int ins = C < gMatrix.inChannels ? C : gMatrix.inChannels;
  float held[8];  // the held matrix frame's values, channels 0 to ins - 1 (at most 8)
  int last = -1;
  for (int i = 0; i < frames; i++) {
    const int j = matrixFrameOf(from + i, matrixFrames, audioFrames);
    if (j != last) {
      for (int c = 0; c < ins; c++) held[c] = dMatrix_fromSample(samples[j * C + c]);
      last = j;
    }
    for (int c = 0; c < ins; c++) gMatrixInBuffers[c * frames + i] = held[c];
  }
  for (int c = 0; c < ins; c++)
    gMatrixLatest[c] = dMatrix_fromSample(samples[(matrixFrames - 1) * C + c]);
  gMatrix.frames = frames;
}

// Writes the block's matrix outputs: matrix frame j takes what the patch
// wrote at the first audio frame it covers, from the call of `frames` frames
// that started at audio frame `from`, or from the carry for frames before
// it. Then keeps the call's frames past the block as the next carry. Only
// the channels that both the engine and the patch have are written; the
// others keep the 0 they were cleared to.
void takeMatrixOut(uint16_t *samples, int matrixFrames, int audioFrames, int from, int frames) {
  const int C = gMatrixChannels;
  const int outs = C < gMatrix.outChannels ? C : gMatrix.outChannels;
  for (int j = 0; j < matrixFrames; j++) {
    const int a = static_cast<int>(static_cast<long>(j) * audioFrames / matrixFrames);
    for (int c = 0; c < outs; c++) {
      const float v = a < from ? gMatrixCarry[c * kPatchStepFrames + a]
                               : gMatrixOutBuffers[c * frames + a - from];
      samples[j * C + c] = dMatrix_toSample(v);
    }
  }
  const int beyond = from + frames - audioFrames;  // frames past the block, or <= 0
  for (int c = 0; c < outs; c++) {
    float *carry = gMatrixCarry + c * kPatchStepFrames;
    if (frames == 0) {
      for (int k = 0; k + audioFrames < from; k++) carry[k] = carry[k + audioFrames];
    } else {
      for (int k = 0; k < beyond; k++)
        carry[k] = gMatrixOutBuffers[c * frames + audioFrames - from + k];
    }
  }
}

// A patch without inputs is computed in whole steps, one step ahead where the
// block ends inside a step: the frames past the block wait in the carry and
// open the next block, so the output is continuous at every block length.
// The patch reads no input, so running ahead adds no latency.
void renderAhead(int n, float *audioOut, int stride, int matrixFrames, const uint16_t *mIn,
                 uint16_t *mOut) {
  const int fromCarry = gCarryFrames < n ? gCarryFrames : n;
  interleave(gCarryBuffers, kPatchStepFrames, 0, fromCarry, audioOut, 0, stride);
  const int rest = n - fromCarry;
  if (rest == 0) {
    // The carry covered the whole block: move what is left of it to the front.
    for (int c = 0; c < gOutputChannels; c++) {
      float *carry = gCarryBuffers + c * kPatchStepFrames;
      for (int j = fromCarry; j < gCarryFrames; j++) carry[j - fromCarry] = carry[j];
    }
    gCarryFrames -= fromCarry;
    if (mOut != nullptr) takeMatrixOut(mOut, matrixFrames, n, gCarryFrames + n, 0);
    return;
  }
  const int frames = wholeSteps(rest);
  if (mIn != nullptr) fillMatrixIn(mIn, matrixFrames, n, fromCarry, frames);
  gPatch->process(gDunlinContext, nullptr, gOutputBuffers, frames);
  if (mOut != nullptr) takeMatrixOut(mOut, matrixFrames, n, fromCarry, frames);
  interleave(gOutputBuffers, frames, 0, rest, audioOut, fromCarry, stride);
  gCarryFrames = frames - rest;
  for (int c = 0; c < gOutputChannels; c++) {
    for (int j = 0; j < gCarryFrames; j++) {
      gCarryBuffers[c * kPatchStepFrames + j] = gOutputBuffers[c * frames + rest + j];
    }
  }
}

}  // namespace

// Creates the patch context and its channel buffers. Main thread, before any
// real-time task exists; not real-time safe.
bool initialise_render(int matrixChannels, int /*audioChannels*/, int matrixFramesPerPeriod,
                       int audioFramesPerPeriod, float /*matrixSampleRate*/, float audioSampleRate,
                       void * /*userData*/) {
  if (audioFramesPerPeriod <= 0) {
    std::printf("Error: no audio frames per period to render\n");
    return false;
  }
  dTable_setLoadError("");
  if (gPatch == nullptr) gPatch = dn_findPatch(dn_defaultPatchName);
  gDunlinContext = gPatch->create(static_cast<double>(audioSampleRate));
  if (gDunlinContext == nullptr) {
    // A table's sound file that could not be loaded says why.
    if (dTable_loadError()[0] != '\0') {
      std::printf("Error: %s\n", dTable_loadError());
    } else {
      std::printf("Error: couldn't create the Dunlin context\n");
    }
    return false;
  }
  gInputChannels = dn_getNumInputChannels(gDunlinContext);
  gOutputChannels = dn_getNumOutputChannels(gDunlinContext);
  std::printf("Starting Dunlin context with %d input channels and %d output channels\n",
              gInputChannels, gOutputChannels);

  // Without inputs a call may compute up to a step beyond its block.
  const bool ahead = gInputChannels == 0;
  const int outputFrames = ahead && audioFramesPerPeriod <= INT32_MAX - kPatchStepFrames
                               ? wholeSteps(audioFramesPerPeriod)
                               : audioFramesPerPeriod;
  gInputBuffers = allocateChannels(gInputChannels, audioFramesPerPeriod);
  gOutputBuffers = allocateChannels(gOutputChannels, outputFrames);
  gCarryBuffers = ahead ? allocateChannels(gOutputChannels, kPatchStepFrames) : nullptr;
  gCarryFrames = 0;
  if ((gInputChannels > 0 && gInputBuffers == nullptr) ||
      (gOutputChannels > 0 && gOutputBuffers == nullptr) ||
      (ahead && gOutputChannels > 0 && gCarryBuffers == nullptr)) {
    std::printf("Error: couldn't allocate the Dunlin channel buffers\n");
    releaseAll();
    return false;
  }
  gBufferFrames = audioFramesPerPeriod;

  // The matrix channels the patch's analog objects use, at audio rate each
  // way: those the engine moves too come from and go to its blocks, the
  // others (and all of them with the matrix off) read 0 and go nowhere. A
  // patch that uses none gets no matrix, and render does no matrix work.
  const int C = matrixChannels > 0 && matrixFramesPerPeriod > 0 ? matrixChannels : 0;
  const int inChannels = gPatch->numMatrixInputs;
  const int outChannels = gPatch->numMatrixOutputs;
  if (inChannels > 0 || outChannels > 0) {
    gMatrixInBuffers = allocateChannels(inChannels, outputFrames);
    gMatrixOutBuffers = allocateChannels(outChannels, outputFrames);
    gMatrixLatest = allocateChannels(inChannels, 1);
    gMatrixCarry = allocateChannels(outChannels, kPatchStepFrames);
    if ((inChannels > 0 && (gMatrixInBuffers == nullptr || gMatrixLatest == nullptr)) ||
        (outChannels > 0 && (gMatrixOutBuffers == nullptr || gMatrixCarry == nullptr))) {
      std::printf("Error: couldn't allocate the Dunlin matrix buffers\n");
      releaseAll();
      return false;
    }
    gMatrixChannels = C;
    gMatrixFrames = C > 0 ? matrixFramesPerPeriod : 0;
    gMatrix.in = gMatrixInBuffers;
    gMatrix.out = gMatrixOutBuffers;
    gMatrix.latest = gMatrixLatest;
    gMatrix.inChannels = inChannels;
    gMatrix.outChannels = outChannels;
    gMatrix.frames = outputFrames;  // each block with the matrix sets its own
    dn_setMatrix(gDunlinContext, &gMatrix);
  }
  return true;
}

// Runs the patch for one half-buffer, converting between the engine's
// interleaved frames and the patch's channel blocks, after delivering what
// came from outside since the last block. A patch without inputs
// gives every frame of every block; one with inputs is given the block as it
// is and fills whole steps only. With the matrix in use the patch also gets
// its input block at audio rate and its outputs go to the matrix output
// block. Real-time safe; audio task only.
void render(int matrixFrames, int audioFrames, float *audioIn, float *audioOut, uint16_t *matrixIn,
            uint16_t *matrixOut) {
  DN_CHECK(audioFrames <= gBufferFrames, "render", "audioFrames <= audioFramesPerPeriod");
  DN_CHECK(gMatrixChannels == 0 || matrixIn == nullptr || matrixFrames <= gMatrixFrames, "render",
           "matrixFrames <= matrixFramesPerPeriod");
  const int n = audioFrames;
  const int stride = gNumAudioChannels;
  // The matrix blocks reach the patch only when set-up gave it the matrix.
  const bool matrix = gMatrixChannels > 0 && matrixFrames > 0 && n > 0;
  const uint16_t *mIn = matrix ? matrixIn : nullptr;
  uint16_t *mOut = matrix ? matrixOut : nullptr;

  // Messages from outside take effect at the first frame computed here.
  if (gLiveHandOver != nullptr) {
    live_drainIntoPatch(gLiveHandOver, gDunlinContext, gPatch->sendToReceiver);
  }

  if (gCarryBuffers != nullptr && n > 0) {
    renderAhead(n, audioOut, stride, matrixFrames, mIn, mOut);
    return;
  }

  if (gInputBuffers != nullptr && n > 0) {
    for (int i = 0; i < n; i++) {
      for (int c = 0; c < gInputChannels && c < stride; c++) {
        gInputBuffers[c * n + i] = audioIn[i * stride + c];
      }
    }
  }

  if (mIn != nullptr) fillMatrixIn(mIn, matrixFrames, n, 0, n);
  gPatch->process(gDunlinContext, gInputBuffers, gOutputBuffers, n);
  if (mOut != nullptr) takeMatrixOut(mOut, matrixFrames, n, 0, n);

  if (gOutputBuffers != nullptr && n > 0) interleave(gOutputBuffers, n, 0, n, audioOut, 0, stride);
}

// Releases the patch context and the buffers. Main thread, after every task
// has been joined; not real-time safe.
void cleanup_render() {
  releaseAll();
}

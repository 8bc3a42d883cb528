#include "source/render.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "source/dunlin/DnCheck.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

DnBase *gDunlinContext = nullptr;
int gInputChannels = 0;
int gOutputChannels = 0;
float *gInputBuffers = nullptr;
float *gOutputBuffers = nullptr;
int gBufferFrames = 0;
float *gCarryBuffers = nullptr;
int gCarryFrames = 0;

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
  if (gDunlinContext != nullptr) dn_patch.release(gDunlinContext);
  std::free(gInputBuffers);
  std::free(gOutputBuffers);
  std::free(gCarryBuffers);
  gDunlinContext = nullptr;
  gInputBuffers = nullptr;
  gOutputBuffers = nullptr;
  gCarryBuffers = nullptr;
  gBufferFrames = 0;
  gCarryFrames = 0;
}

// Frames rounded up to whole patch steps.
int wholeSteps(int frames) {
  return (frames + kPatchStepFrames - 1) & ~(kPatchStepFrames - 1);
}

// Copies frames [from, from + count) of each patch output channel (channel
// stride `frames`) to interleaved frames [at, at + count) of audioOut.
void interleave(const float *channels, int frames, int from, int count, float *audioOut, int at,
                int stride) {
  for (int i = 0; i < count; i++) {
    for (int c = 0; c < gOutputChannels && c < stride; c++) {
      audioOut[(at + i) * stride + c] = channels[c * frames + from + i];
    }
  }
}

// A patch without inputs is computed in whole steps, one step ahead where the
// block ends inside a step: the frames past the block wait in the carry and
// open the next block, so the output is continuous at every block length.
// The patch reads no input, so running ahead adds no latency.
void renderAhead(int n, float *audioOut, int stride) {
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
    return;
  }
  const int frames = wholeSteps(rest);
  dn_patch.process(gDunlinContext, nullptr, gOutputBuffers, frames);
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
bool initialise_render(int /*matrixChannels*/, int /*audioChannels*/, int /*matrixFramesPerPeriod*/,
                       int audioFramesPerPeriod, float /*matrixSampleRate*/, float audioSampleRate,
                       void * /*userData*/) {
  if (audioFramesPerPeriod <= 0) {
    std::printf("Error: no audio frames per period to render\n");
    return false;
  }
  gDunlinContext = dn_patch.create(static_cast<double>(audioSampleRate));
  if (gDunlinContext == nullptr) {
    std::printf("Error: couldn't create the Dunlin context\n");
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
  return true;
}

// Runs the patch for one half-buffer, converting between the engine's
// interleaved frames and the patch's channel blocks. A patch without inputs
// gives every frame of every block; one with inputs is given the block as it
// is and fills whole steps only. Real-time safe; audio task only.
void render(int /*matrixFrames*/, int audioFrames, float *audioIn, float *audioOut,
            uint16_t * /*matrixIn*/, uint16_t * /*matrixOut*/) {
  DN_CHECK(audioFrames <= gBufferFrames, "render", "audioFrames <= audioFramesPerPeriod");
  const int n = audioFrames;
  const int stride = gNumAudioChannels;

  if (gCarryBuffers != nullptr && n > 0) {
    renderAhead(n, audioOut, stride);
    return;
  }

  if (gInputBuffers != nullptr && n > 0) {
    for (int i = 0; i < n; i++) {
      for (int c = 0; c < gInputChannels && c < stride; c++) {
        gInputBuffers[c * n + i] = audioIn[i * stride + c];
      }
    }
  }

  dn_patch.process(gDunlinContext, gInputBuffers, gOutputBuffers, n);

  if (gOutputBuffers != nullptr && n > 0) interleave(gOutputBuffers, n, 0, n, audioOut, 0, stride);
}

// Releases the patch context and the buffers. Main thread, after every task
// has been joined; not real-time safe.
void cleanup_render() {
  releaseAll();
}

#include "source/render.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "source/dunlin/DnCheck.h"
#include "source/dunlin/DnContext_wex.h"
#include "source/dunlin/Dunlin.h"

DnBase *gDunlinContext = nullptr;
int gInputChannels = 0;
int gOutputChannels = 0;
float *gInputBuffers = nullptr;
float *gOutputBuffers = nullptr;
int gBufferFrames = 0;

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
  if (gDunlinContext != nullptr) dn_wex_free(gDunlinContext);
  std::free(gInputBuffers);
  std::free(gOutputBuffers);
  gDunlinContext = nullptr;
  gInputBuffers = nullptr;
  gOutputBuffers = nullptr;
  gBufferFrames = 0;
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
  gDunlinContext = dn_wex_new(static_cast<double>(audioSampleRate));
  if (gDunlinContext == nullptr) {
    std::printf("Error: couldn't create the Dunlin context\n");
    return false;
  }
  gInputChannels = dn_getNumInputChannels(gDunlinContext);
  gOutputChannels = dn_getNumOutputChannels(gDunlinContext);
  std::printf("Starting Dunlin context with %d input channels and %d output channels\n",
              gInputChannels, gOutputChannels);

  gInputBuffers = allocateChannels(gInputChannels, audioFramesPerPeriod);
  gOutputBuffers = allocateChannels(gOutputChannels, audioFramesPerPeriod);
  if ((gInputChannels > 0 && gInputBuffers == nullptr) ||
      (gOutputChannels > 0 && gOutputBuffers == nullptr)) {
    std::printf("Error: couldn't allocate the Dunlin channel buffers\n");
    releaseAll();
    return false;
  }
  gBufferFrames = audioFramesPerPeriod;
  return true;
}

// Runs the patch for one half-buffer, converting between the engine's
// interleaved frames and the patch's channel blocks. Real-time safe; audio task only.
void render(int /*matrixFrames*/, int audioFrames, float *audioIn, float *audioOut,
            uint16_t * /*matrixIn*/, uint16_t * /*matrixOut*/) {
  DN_CHECK(audioFrames <= gBufferFrames, "render", "audioFrames <= audioFramesPerPeriod");
  const int n = audioFrames;
  const int stride = gNumAudioChannels;

  if (gInputBuffers != nullptr && n > 0) {
    for (int i = 0; i < n; i++) {
      for (int c = 0; c < gInputChannels && c < stride; c++) {
        gInputBuffers[c * n + i] = audioIn[i * stride + c];
      }
    }
  }

  dn_wex_process_inline(gDunlinContext, gInputBuffers, gOutputBuffers, n);

  if (gOutputBuffers != nullptr && n > 0) {
    for (int i = 0; i < n; i++) {
      for (int c = 0; c < gOutputChannels && c < stride; c++) {
        audioOut[i * stride + c] = gOutputBuffers[c * n + i];
      }
    }
  }
}

// Releases the patch context and the buffers. Main thread, after every task
// has been joined; not real-time safe.
void cleanup_render() {
  releaseAll();
}

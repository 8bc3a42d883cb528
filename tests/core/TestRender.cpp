/*
 * Forwards each render callback to the function a test has stored in gTestRender, and does nothing
 * while none is stored.
 */
#include "tests/core/TestRender.h"

#include "core/RTAudioGlobals.h"

TestRenderFn gTestRender;

bool initialise_render(int, int, int, int, float, float, void *) { return true; }
void render(int matrixFrames, int audioFrames, float *audioIn, float *audioOut,
            uint16_t *matrixIn, uint16_t *matrixOut) {
  if (gTestRender) gTestRender(matrixFrames, audioFrames, audioIn, audioOut, matrixIn, matrixOut);
}
void cleanup_render() {}

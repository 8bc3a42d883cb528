// The render callbacks for the hardware tests: each test installs its own.
#pragma once

#include <cstdint>
#include <functional>

using TestRenderFn = std::function<void(int matrixFrames, int audioFrames, float *audioIn,
                                        float *audioOut, uint16_t *matrixIn, uint16_t *matrixOut)>;
extern TestRenderFn gTestRender;

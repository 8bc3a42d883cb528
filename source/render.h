// The render host: runs the build's patch (dn_patch, wex by default) behind
// the engine's three render callbacks (declared with the engine's globals).
// Its state is process-wide and touched only by those callbacks.
#pragma once

#include <cstdint>

#include "core/RTAudioGlobals.h"
#include "source/dunlin/DnBase.h"

extern DnBase *gDunlinContext;  // the one patch instance; owned from set-up to clean-up
extern int gInputChannels;      // patch input channels, read from the context
extern int gOutputChannels;     // patch output channels, read from the context
extern float *gInputBuffers;    // channels x frames of patch input, channel after channel; owned
extern float *gOutputBuffers;   // the same for patch output, cleared at allocation; owned
extern int gBufferFrames;       // longest block render accepts, in frames (audioFramesPerPeriod)
extern float *gCarryBuffers;    // outputs x kPatchStepFrames computed ahead of the blocks; owned,
                                // null when the patch has inputs (it is then never run ahead)
extern int gCarryFrames;        // frames waiting in gCarryBuffers, 0 to kPatchStepFrames - 1

// Frames of one step of the patch: it is computed in whole steps.
constexpr int kPatchStepFrames = 4;

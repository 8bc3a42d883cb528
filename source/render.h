// The render host: runs one patch of the program's set (DnPatch.h) behind
// the engine's three render callbacks (declared with the engine's globals).
// Its state is process-wide and touched only by those callbacks.
#pragma once

#include <cstdint>

#include "core/RTAudioGlobals.h"
#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnMatrix.h"
#include "source/dunlin/DnPatch.h"

// The patch render runs, chosen before set-up; set-up takes the set's
// default (dn_defaultPatchName) when it is null.
extern const DnPatch *gPatch;

extern DnBase *gDunlinContext;  // the one patch instance; owned from set-up to clean-up
extern int gInputChannels;      // patch input channels, read from the context
extern int gOutputChannels;     // patch output channels, read from the context
extern float *gInputBuffers;    // channels x frames of patch input, channel after channel; owned
extern float *gOutputBuffers;   // the same for patch output, cleared at allocation; owned
extern int gBufferFrames;       // longest block render accepts, in frames (audioFramesPerPeriod)
extern float *gCarryBuffers;    // outputs x kPatchStepFrames computed ahead of the blocks; owned,
                                // null when the patch has inputs (it is then never run ahead)
extern int gCarryFrames;        // frames waiting in gCarryBuffers, 0 to kPatchStepFrames - 1
extern DnMatrix gMatrix;        // the matrix record the patch reads and writes (DnMatrix.h)
extern int gMatrixChannels;     // matrix channels the engine moves each way; 0 when it is off
                                // or the patch uses none
extern int gMatrixFrames;       // longest matrix block render accepts (matrixFramesPerPeriod)
extern float *gMatrixInBuffers;   // matrix channels x frames of inputs, 0 to 1; owned
extern float *gMatrixOutBuffers;  // the same for the patch's matrix outputs; owned
extern float *gMatrixLatest;      // each input channel's newest value of the block; owned
extern float *gMatrixCarry;       // channels x kPatchStepFrames of outputs computed ahead; owned

// Frames of one step of the patch: it is computed in whole steps.
constexpr int kPatchStepFrames = 4;

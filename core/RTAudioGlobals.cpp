/*
 * Defines the engine's shared state, zero until set-up or a stop.
 */
#include "core/RTAudioGlobals.h"

std::atomic<uint8_t> gShouldStop{0};
int gRTAudioVerbose = 0;
int gNumAudioChannels = 0;
int gNumMatrixChannels = 0;

// Process-wide engine state shared by the main thread, the audio task and
// the signal handler, and the application's render callbacks.
#pragma once

#include <atomic>
#include <cstdint>

// Stop flag: 0 while running, only ever set to 1. Lock-free byte, safe to
// store from a signal handler and to poll from any thread.
extern std::atomic<uint8_t> gShouldStop;
static_assert(std::atomic<uint8_t>::is_always_lock_free, "stop flag must be lock-free");

extern int gRTAudioVerbose;     // verbosity: non-zero prints verbose messages
extern int gNumAudioChannels;   // interleaved audio channels per frame (2)
extern int gNumMatrixChannels;  // matrix channels per frame (2, 4, 8; 0 = off)

// Application render callbacks: set-up and clean-up on the main thread,
// render on the audio task once per half-buffer.
bool initialise_render(int matrixChannels, int audioChannels, int matrixFramesPerPeriod,
                       int audioFramesPerPeriod, float matrixSampleRate, float audioSampleRate,
                       void *userData);
void render(int matrixFrames, int audioFrames, float *audioIn, float *audioOut, uint16_t *matrixIn,
            uint16_t *matrixOut);
void cleanup_render();

// The simulated cape's analog matrix: the source its ADC channels read
// (constants per channel, or a multi-channel WAV file at the matrix rate,
// looped; silence when none is set) and the outputs the emulated firmware
// takes from the program, which the trace records as they change. The
// firmware's side neither allocates nor writes a file: taken outputs wait in
// a ring that the cape's own thread drains. Any thread unless stated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simcape {

constexpr unsigned kMatrixMaxChannels = 8;  // channels of the cape's matrix

// Power-on state: no source (every input reads 0), no capture.
void matrix_reset();
// Constant inputs: channel c reads samples[c]; channels beyond read 0.
void matrix_setConstants(const std::vector<uint16_t> &samples);
// Looped inputs: frames of `channels` samples each, recorded at rateHz;
// channels beyond the source's read 0.
void matrix_setFrames(const std::vector<uint16_t> &frames, unsigned channels, unsigned rateHz);
// Parses a TARN_SIM_MATRIX_IN value and sets the source: numbers 0 to 1 for
// channels 0, 1, ... separated by commas, or wav:PATH. 0, or -1 with *why
// set to the reason.
int matrix_configure(const char *value, const char **why);

// Firmware side, on the thread playing the firmware. A run begins with the
// matrix of `channels` channels (0: not in use) at rateHz.
void matrix_begin(uint32_t channels, double rateHz);
// The input half the program gets next: frames x channels samples.
void matrix_fillInput(volatile uint16_t *half, uint32_t channels, uint32_t frames);
// An output half the firmware takes to the DAC: frames x channels samples.
void matrix_takeOutput(const volatile uint16_t *half, uint32_t channels, uint32_t frames);

// Cape thread: writes a trace line for every taken output frame that differs
// from the one before it (and for the first), and keeps the capture.
void matrix_drain();
// After a run: a trace line for outputs lost to a full ring, if any.
void matrix_end();

// Test interface: every matrix output frame taken, channel after channel
// within a frame, as the DAC got it.
void matrix_capture(bool enable);
std::vector<uint16_t> matrix_captured();

}  // namespace simcape

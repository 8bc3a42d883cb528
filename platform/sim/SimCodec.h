// Codec model of the simulated cape: the register file written over I2C,
// the streaming state it implies, and the converters (the DAC applies the
// codec's running state, mute and level; the ADC plays a looped source).
// Any thread; the model has its own lock.
#pragma once

#include <cstdint>
#include <vector>

namespace simcape {

constexpr unsigned kCodecBus = 2;         // the codec's bus
constexpr unsigned kCodecAddress = 0x18;  // its 7-bit address

// Power-on state: registers 0, never reset, no ADC source.
void codec_reset();
// A register write arrived over the bus.
void codec_write(unsigned reg, unsigned value);
// Register as last written, or -1 for a register that does not exist.
int codec_register(unsigned reg);
// Streaming: every set-up register written since the last reset, DACs and
// line outputs powered.
bool codec_running();
// A reset has been seen, and no register written since.
bool codec_wasReset();
// A reset has been seen at some time.
bool codec_everReset();

// DAC: what `frames` stereo frames of `half` become at the line output.
void codec_dac(const volatile int16_t *half, uint32_t frames, int16_t *out);
// ADC: fills `frames` stereo frames, from the looped source while the
// codec runs with its ADC powered, else with silence.
void codec_adc(volatile int16_t *half, uint32_t frames);
// ADC source: interleaved stereo frames played in a loop (empty = silence).
void codec_setInput(const std::vector<int16_t> &frames);

}  // namespace simcape

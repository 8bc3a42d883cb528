// The engine's settings record, filled by the application (defaults, then the
// command line) and read once by Tarn_initAudio.
#pragma once

#include <cstdint>

struct RTAudioSettings {
  int32_t periodSize;         // matrix frames per half of the PRU double buffer (-p)
  int32_t beginMuted;         // boolean: start with the speaker amplifier muted (-M)
  float dacLevel;             // DAC output level, dB, applied by the codec (-D)
  float adcLevel;             // ADC input level, dB, applied by the codec (-A)
  float headphoneLevel;       // headphone output level, dB, applied by the codec (-H)
  int32_t useMatrix;          // boolean: the ADC/DAC matrix is in use (-m)
  int32_t numMatrixChannels;  // matrix channels: 2, 4 or 8 (-C); the engine may normalise it
  int32_t verbose;            // verbose logging: 1 when -v is given
  int32_t codecI2CAddress;    // 7-bit I2C address of the audio codec
  int32_t ampMutePin;         // sysfs GPIO of the amplifier mute pin; negative = none
};

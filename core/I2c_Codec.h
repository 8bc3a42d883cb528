// The cape's audio codec on I2C: reset, streaming set-up, levels, and mute
// and power-down at the end. Levels are in half-decibel steps (0 loudest,
// negative quieter). No lock: one thread at a time (set-up on the main
// thread, start and stop on the audio task). None of it is real-time safe.
#pragma once

#include "core/I2c.h"

class I2c_Codec : public I2c {
  bool isRunning;  // fully configured by startAudio and not yet stopped
  int dacVolume;   // DAC level, half-dB steps
  int adcVolume;   // ADC level, half-dB steps (applied in 1.5 dB steps, floor -12 dB)
  int hpVolume;    // headphone level, half-dB steps

 public:
  I2c_Codec();
  ~I2c_Codec() override;  // stops a codec that is still running

  int readI2C() override;  // the codec is never read: 0

  // Each returns 0, or 1 at the first failed register write (later
  // registers of the sequence are not written).
  int initCodec();               // software reset
  int startAudio(int rateMode);  // streaming set-up, then the three levels
  // Mute, power down, reset: 0, or 1 when any write failed. Every write is
  // tried, whatever failed before it; the codec counts as stopped once its
  // reset went through.
  int stopAudio();

  // Store a level; while running, write it at once and return that result.
  int setDACVolume(int halfDbSteps);
  int setADCVolume(int halfDbSteps);
  int setHPVolume(int halfDbSteps);

  int writeDACVolumeRegisters(bool mute);  // registers 43, 44
  int writeADCVolumeRegisters(bool mute);  // registers 19, 22 (and 17, 18 unmuted)
  int writeHPVolumeRegisters();            // registers 47, 64
  int writeRegister(unsigned reg, unsigned value);

  bool running() const { return isRunning; }
};

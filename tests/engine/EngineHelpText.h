// The engine's eight help lines, as the command-line tests and the
// end-to-end tests of tarn expect them; MUTED is the default the mute line
// gives ("yes" or "no").
#pragma once

#define TARN_ENGINE_HELP_LINES(MUTED)                                                         \
  "   --period [-p] period:       Set the hardware period (buffer) size in matrix samples\n"  \
  "   --dac-level [-D] dBs:       Set the DAC output level (0dB max; -63.5dB min)\n"          \
  "   --adc-level [-A] dBs:       Set the ADC input level (0dB max; -12dB min)\n"             \
  "   --hp-level [-H] dBs:        Set the headphone output level (0dB max; -63.5dB min)\n"    \
  "   --mute-speaker [-M] val:    Set whether to mute the speaker initially (default: " MUTED \
  ")\n"                                                                                       \
  "   --use-matrix [-m] val:      Set whether to use ADC/DAC matrix\n"                        \
  "   --matrix-channels [-C] val: Set the number of ADC/DAC channels (default: 8)\n"          \
  "   --verbose [-v]:             Enable verbose logging information\n"

// A raw MIDI input device: a character device such as /dev/snd/midiC1D0,
// an ALSA raw MIDI name hw:CARD,DEVICE (the same device), a terminal (set
// raw), a FIFO or a file.
#pragma once

#include <string>

// The device file for `name`: hw:C,D or hw:C,D,0 becomes /dev/snd/midiCcDd;
// any other name is a path. Empty when an hw: name is not of that form.
// Any thread.
std::string midi_devicePath(const char *name);
// Opens the device for reading without blocking. Returns the descriptor,
// or -1 with the reason in *error. Main thread; not real-time safe.
int midi_openDevice(const char *name, std::string *error);

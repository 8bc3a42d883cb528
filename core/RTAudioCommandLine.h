// Settings defaults, the engine's command-line parser (its options merged with
// the application's) and the engine's lines of the help text.
#pragma once

#include <getopt.h>

#include "core/RTAudioSettings.h"

// The engine's own options, parsed before any of the application's.
extern const char gDefaultShortOptions[16];
extern const struct option gDefaultLongOptions[];

// Writes every field's default. Any thread; not real-time safe (trivially is).
void Tarn_defaultSettings(RTAudioSettings *settings);

// Parses on from getopt's optind, applying engine options to `settings`;
// returns the first other option value ('?' for an unknown option or a
// missing argument) or -1 when the arguments are exhausted. The first call
// merges the option tables for the life of the process; later calls ignore
// the application tables given. Main thread only; not real-time safe.
int Tarn_getopt_long(int argc, char **argv, const char *appShortOptions,
                     const struct option *appLongOptions, RTAudioSettings *settings);

// Prints the engine's eight option lines to stderr. Main thread; not real-time safe.
void Tarn_usage();

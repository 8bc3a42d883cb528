// Settings defaults, the engine's command-line parser (its options merged with
// the application's), the checks every option value goes through, and the
// engine's lines of the help text.
#pragma once

#include <getopt.h>

#include <cstdio>

#include "core/RTAudioSettings.h"

// The engine's own options, parsed before any of the application's.
extern const char gDefaultShortOptions[16];
extern const struct option gDefaultLongOptions[];

// Writes every field's default. Any thread; not real-time safe (trivially is).
void Tarn_defaultSettings(RTAudioSettings *settings);

// Parses on from getopt's optind, applying engine options to `settings`;
// returns the first other option value, '?' for an unknown option, a missing
// or unwanted argument or an engine option whose value is refused (the
// message is then in Tarn_optionError()), or -1 when the arguments are
// exhausted. getopt prints nothing itself. The first call merges the option
// tables for the life of the process; later calls ignore the application
// tables given. Main thread only; not real-time safe.
int Tarn_getopt_long(int argc, char **argv, const char *appShortOptions,
                     const struct option *appLongOptions, RTAudioSettings *settings);

// After Tarn_getopt_long returned -1: refuses an argument left over (tarn
// takes none) and a period the hardware buffers cannot hold with the chosen
// matrix channels. Returns 0, or '?' with the message in Tarn_optionError().
// Main thread only; not real-time safe.
int Tarn_checkOptions(int argc, char **argv, const RTAudioSettings *settings);

// Checked values of the application's options, as the engine checks its
// own. `name` is the option's long name with its dashes ("--frequency");
// the whole of `text` must be a decimal number (no hexadecimal, no "inf",
// no spaces). Each returns true with *value set, or false after recording a
// one-line message for Tarn_optionError(), naming the option, what it takes
// (`noun`, e.g. "frequency"; `unit` may be empty) and the refused text.
// Main thread only; not real-time safe.
bool Tarn_optionInteger(const char *name, const char *text, long min, long max, const char *noun,
                        const char *unit, long *value);
bool Tarn_optionNumber(const char *name, const char *text, double min, double max, const char *noun,
                       const char *unit, double *value);
// Any text but an empty one (a path, a device or host name).
bool Tarn_optionText(const char *name, const char *text, const char *noun, const char **value);

// The message of the last refusal, without the program's name or a newline
// ("--period: 'abc' is not a number"); empty when nothing was refused.
// Main thread only.
const char *Tarn_optionError();

// The project's version ("0.1.0"), as its build names it. Any thread.
const char *Tarn_version();

// Prints the engine's eight option lines to `stream`; the mute line gives
// the default of the program (`defaults->beginMuted`), which may differ from
// the engine's. Main thread; not real-time safe.
void Tarn_usage(FILE *stream, const RTAudioSettings *defaults);

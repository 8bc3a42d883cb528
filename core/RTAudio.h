// The audio engine: set-up, start, stop and release of the audio path, the
// real-time audio task, converter levels, the speaker mute and auxiliary
// tasks. The main thread drives the lifecycle; the audio task runs the
// codec and firmware start and the block loop.
#pragma once

#include <atomic>
#include <vector>

#include "core/RTAudioCommandLine.h"
#include "core/RTAudioGlobals.h"
#include "core/RTAudioSettings.h"
#include "platform/RtServices.h"

class PRU;
class I2c_Codec;

// One auxiliary task: a lower-priority real-time task that runs `callback`
// once each time it is scheduled.
struct InternalAuxiliaryTask {
  RT_TASK rtTask;           // the real-time task
  void (*callback)();       // run once per schedule, on the task
  char *taskName;           // heap copy of the name given at creation; owned
  int taskPriority;         // real-time priority given at creation
  bool started;             // started by Tarn_startAudio; main thread only
  std::atomic<bool> ended;  // set by the task as its loop ends; read by Tarn_stopAudio
};

extern RT_TASK gRTAudioThread;           // the real-time audio task
extern const char gRTAudioThreadName[];  // "tarn-audio"
extern PRU *gPRU;                        // owned; Tarn_initAudio to Tarn_cleanupAudio
extern I2c_Codec *gAudioCodec;           // owned; Tarn_initAudio to Tarn_cleanupAudio
extern int gAmplifierMutePin;            // sysfs GPIO of the mute pin, -1 when none
extern int gAmplifierShouldBeginMuted;   // copy of beginMuted when a pin is configured
extern char gPRUFilename[256];           // firmware image, relative to the working dir
extern std::vector<InternalAuxiliaryTask *> gAuxTasks;  // in creation order; owned

// Prepares pins, PRU, codec and render. 0 on success; 1 or -1 on failure,
// leaving what was created in place. Also 0 when gShouldStop, set before or
// during set-up, ended it early at a step boundary. Either way
// Tarn_cleanupAudio releases what exists. Main thread; not real-time safe.
int Tarn_initAudio(RTAudioSettings *settings, void *userData);
// Creates and starts the audio task, then the auxiliary tasks. 0 or -1.
// Main thread; not real-time safe.
int Tarn_startAudio();
// Raises the stop flag and joins the audio task, then each auxiliary task.
// An audio task that has not released the path within a second (a render
// that never returns), or that gave up (Tarn_audioTaskGiveUp), is not
// joined: the hardware is handed back here, an error is printed for the
// first, and the program ends with status 255. Main thread; blocks.
void Tarn_stopAudio();
// Releases render, the auxiliary task records, the PRU and codec objects
// (which release whatever they still hold) and the mute pin, muting the
// amplifier first. Also after a failed or stopped Tarn_initAudio. Main
// thread, after Tarn_stopAudio when tasks were started; not real-time safe.
void Tarn_cleanupAudio();
// True when the last audio task could not start the codec or the firmware,
// or could not stop the codec cleanly.
// Main thread, after Tarn_stopAudio.
bool Tarn_audioTaskFailed();
// The audio task's end after a failed runtime check on it, once the
// diagnostic is written: requests the stop and parks the task for good, so
// that the main thread hands the hardware back and ends the program with
// status 255. Returns at once on any other thread. Async-signal-safe.
void Tarn_audioTaskGiveUp();

// Converter levels in dB, rounded to the nearest 0.5 dB (halves up). -1
// without a codec object, else the codec's result. Not real-time safe (I2C);
// main thread or audio task.
int Tarn_setDACLevel(float decibels);
int Tarn_setADCLevel(float decibels);
int Tarn_setHeadphoneLevel(float decibels);
// 0 lets sound through, any other value mutes. -1 without a mute pin, else
// gpio_set_value's result. Not real-time safe (sysfs); any one thread.
int Tarn_muteSpeakers(int mute);
// Stores the engine's verbosity. Any thread, before the tasks start.
void setVerboseLevel(int level);

// Entry function of the audio task (argument ignored).
void audioLoop(void *);

// Creates an auxiliary task that is started by Tarn_startAudio; returns its
// handle or null. Main thread, during set-up; not real-time safe.
void *createAuxiliaryTaskLoop(void (*function)(), int priority, const char *name);
// Asks the task to run its function once; no effect while it still runs.
// Real-time safe; audio task or any thread.
void scheduleAuxiliaryTask(void *task);
// Entry function of every auxiliary task; the argument is its record.
void auxiliaryTaskLoop(void *task);

#include "core/RTAudio.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "core/GPIOcontrol.h"
#include "core/I2c_Codec.h"
#include "core/PRU.h"
#include "core/TarnAssert.h"
#include "platform/Platform.h"
#include "platform/PruProtocol.h"

RT_TASK gRTAudioThread;
const char gRTAudioThreadName[] = "tarn-audio";
PRU *gPRU = nullptr;
I2c_Codec *gAudioCodec = nullptr;
int gAmplifierMutePin = -1;
int gAmplifierShouldBeginMuted = 0;
char gPRUFilename[256] = "pru_rtaudio.bin";
std::vector<InternalAuxiliaryTask *> gAuxTasks;

namespace {

constexpr int kAudioTaskPriority = 99;
constexpr int kTaskMode = 0x100400;  // floating point, joinable
constexpr int kCodecI2CBus = 2;
constexpr long kMaxSamplesPerHalf = kPruMaxSamplesPerHalf;  // matrix samples per half

bool gAudioTaskStarted = false;  // the audio task exists and must be joined; main thread
bool gMutePinDriven = false;     // the mute pin was set to output; main thread
// Set by the audio task when it could not start the codec or the firmware;
// read by the main thread after the join.
std::atomic<bool> gAudioTaskFailed{false};
// How long a stop waits for the audio task to release the path before the
// main thread hands the hardware back itself: a render that never returns
// must not keep tarn, or the hardware, from stopping.
constexpr int kStopWaitMs = 1000;
std::atomic<bool> gAudioTaskEnded{false};   // the task released the path; set by the task
std::atomic<bool> gAudioTaskParked{false};  // the task gave up after a failed runtime check
thread_local bool tInAudioTask = false;     // the calling thread is the audio task

// Main-thread message on stdout, kept in order with what the real-time
// printer has already taken.
void mainPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void mainPrint(const char *format, ...) {
  rt_print_flush();
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

// The end-of-run line on stderr: what the firmware played, the xruns the
// block loop saw, and the line output lost to a sink that fell behind,
// which makes it a warning.
void printEndOfRun() {
  const unsigned long long frames = gPRU->getFramesPlayed();
  const unsigned long long lost = platform_lostFrames();
  std::fprintf(stderr, "tarn: %splayed %.2f s (%llu frames), %llu xruns, %llu frames lost%s\n",
               lost > 0 ? "warning: " : "", static_cast<double>(frames) / kPruSampleRate, frames,
               static_cast<unsigned long long>(gPRU->getXruns()), lost,
               lost > 0 ? ": a sink fell behind" : "");
}

int normalisedMatrixChannels(int n) {
  if (n >= 8) return 8;
  if (n >= 4) return 4;
  return 2;
}

// Half-decibel steps, nearest with halves rounded up. Levels far outside
// the codec's range are held to a range that converts to int (the codec
// clamps them further); a level that is not a number is taken as the quietest.
int halfDbSteps(float decibels) {
  float steps = std::floor(static_cast<float>(decibels * 2.0 + 0.5));
  if (!(steps > -32768.0f)) return -32768;
  if (steps > 32767.0f) return 32767;
  return static_cast<int>(steps);
}

}  // namespace

int Tarn_initAudio(RTAudioSettings *settings, void *userData) {
  rt_print_auto_init(1);

  gRTAudioVerbose = settings->verbose;
  rt_set_notices(gRTAudioVerbose);
  if (gRTAudioVerbose == 1) rt_printf("Running with real-time tasks on POSIX threads\n");

  if (gRTAudioVerbose) {
    mainPrint("Starting with period size %d; %s", settings->periodSize,
              settings->useMatrix ? "matrix enabled\n" : "matrix disabled\n");
    mainPrint("DAC level %gdB; ADC level %gdB; headphone level %gdB\n",
              static_cast<double>(settings->dacLevel), static_cast<double>(settings->adcLevel),
              static_cast<double>(settings->headphoneLevel));
    if (settings->beginMuted) mainPrint("Beginning with speaker muted\n");
  }

  // A stop requested while setting up ends it at the next step boundary with
  // result 0; the caller sees gShouldStop and releases what was created.
  if (gShouldStop) return 0;
  if (settings->ampMutePin >= 0) {
    gAmplifierShouldBeginMuted = settings->beginMuted;
    gAmplifierMutePin = settings->ampMutePin;
    const unsigned pin = static_cast<unsigned>(gAmplifierMutePin);
    if (gpio_export(pin) != 0 && gRTAudioVerbose) {
      mainPrint("Warning: couldn't export amplifier mute pin\n");
    }
    if (gpio_set_dir(pin, OUTPUT_PIN) != 0) {
      if (gRTAudioVerbose) mainPrint("Couldn't set direction on amplifier mute pin\n");
      return -1;
    }
    gMutePinDriven = true;
    if (gpio_set_value(pin, LOW) != 0) {
      if (gRTAudioVerbose) mainPrint("Couldn't set value on amplifier mute pin\n");
      return -1;
    }
  }

  const int channels = normalisedMatrixChannels(settings->numMatrixChannels);
  settings->numMatrixChannels = channels;
  const int period = settings->periodSize;
  if ((channels == 4 && period < 2) || (channels == 2 && period < 4)) {
    mainPrint("Error: %d channels and period size of %d not supported.\n", channels, period);
    return 1;
  }
  // Without the matrix the audio areas are laid out as for 8 channels.
  const int bufferChannels = settings->useMatrix ? channels : 8;
  if (static_cast<long long>(bufferChannels) * period > kMaxSamplesPerHalf) {
    mainPrint(
        "Error: period size of %d too large for %d channels (at most %ld samples per "
        "half-buffer).\n",
        period, bufferChannels, kMaxSamplesPerHalf);
    return 1;
  }

  if (gShouldStop) return 0;
  gPRU = new PRU();
  gAudioCodec = new I2c_Codec();

  if (gPRU->prepareGPIO(settings->useMatrix, 1, 1) != 0) {
    mainPrint("Error: unable to prepare GPIO for PRU audio\n");
    return 1;
  }
  if (gShouldStop) return 0;
  if (gPRU->initialise(0, period, channels, true) != 0) {
    mainPrint("Error: unable to initialise PRU\n");
    return 1;
  }
  if (gShouldStop) return 0;
  if (gAudioCodec->openBus(kCodecI2CBus, settings->codecI2CAddress) != 0) {
    mainPrint("Unable to open codec I2C\n");
    return 1;
  }
  if (gShouldStop) return 0;
  if (gAudioCodec->initCodec() != 0) {
    mainPrint("Error: unable to initialise audio codec\n");
    return 1;
  }
  if (gShouldStop) return 0;

  // The codec is not running yet: these only record the levels.
  Tarn_setDACLevel(settings->dacLevel);
  Tarn_setADCLevel(settings->adcLevel);
  Tarn_setHeadphoneLevel(settings->headphoneLevel);

  gNumAudioChannels = 2;
  gNumMatrixChannels = settings->useMatrix ? channels : 0;
  bool ok;
  if (settings->useMatrix) {
    ok = initialise_render(channels, 2, period, (period * channels) / 4,
                           176400.0f / static_cast<float>(channels), 44100.0f, userData);
  } else {
    ok = initialise_render(0, 2, 0, period * 2, 22050.0f, 44100.0f, userData);
  }
  std::fflush(stdout);
  if (!ok) {
    mainPrint("Couldn't initialise audio rendering\n");
    return 1;
  }
  return 0;
}

void audioLoop(void *) {
  tInAudioTask = true;
  if (gRTAudioVerbose == 1) rt_printf("_________________Audio Thread!\n");

  TARN_ASSERT(gAudioCodec != 0 && gPRU != 0, "RTAudio");

  // A stop request is honoured between the start steps. Whatever was
  // started, and whatever failed, the task releases the path in one order:
  // PRU halted and driver closed, codec powered down and reset, pins released.
  const bool codecTried = !gShouldStop;
  if (!codecTried) {
    // stopped before anything started
  } else if (gAudioCodec->startAudio(0) != 0) {
    rt_printf("Error: unable to start I2C audio codec\n");
    gAudioTaskFailed = true;
    gShouldStop = 1;
  } else if (gShouldStop) {
    // stopped before the firmware started
  } else if (gPRU->start(gPRUFilename) != 0) {
    rt_printf("Error: unable to start PRU from file %s\n", gPRUFilename);
    gAudioTaskFailed = true;
    gShouldStop = 1;
  } else {
    if (!gAmplifierShouldBeginMuted && !gShouldStop) {
      if (Tarn_muteSpeakers(0) != 0 && gRTAudioVerbose) {
        rt_printf("Warning: couldn't set value (high) on amplifier mute pin\n");
      }
    }
    gPRU->loop();
  }
  gPRU->disable();
  // A codec that could not be stopped cleanly (every step is still tried)
  // makes the run a failure.
  if (codecTried && gAudioCodec->stopAudio() != 0) {
    rt_printf("Error: unable to stop I2C audio codec\n");
    gAudioTaskFailed = true;
  }
  gPRU->cleanupGPIO();

  if (gRTAudioVerbose == 1) rt_printf("audio thread ended\n");
  gAudioTaskEnded.store(true, std::memory_order_release);
}

// The audio task did not release the path and cannot be joined (its render
// never returned, or it gave up after a failed runtime check): the main
// thread hands the hardware back in the task's own order and ends the
// program with status 255, leaving the task and the patch it holds alone.
[[noreturn]] void abandonAudioTask() {
  if (!gAudioTaskParked.load(std::memory_order_acquire)) {
    mainPrint(
        "Error: the audio task did not stop within %d ms; releasing the hardware without it\n",
        kStopWaitMs);
  }
  gPRU->disable();
  gAudioCodec->stopAudio();
  gPRU->cleanupGPIO();
  if (gAmplifierMutePin >= 0) {
    const unsigned pin = static_cast<unsigned>(gAmplifierMutePin);
    if (gMutePinDriven) gpio_set_value(pin, LOW);
    gpio_unexport(pin);
  }
  rt_print_flush();
  std::fflush(stdout);
  std::exit(255);
}

int Tarn_startAudio() {
  gAudioTaskFailed = false;
  gAudioTaskEnded = false;
  gAudioTaskParked = false;
  std::fprintf(stderr, "tarn: line output to %s\n", platform_outputDescription());
  if (rt_task_create(&gRTAudioThread, gRTAudioThreadName, 0, kAudioTaskPriority, kTaskMode) != 0) {
    mainPrint("Error: unable to create Xenomai audio thread\n");
    return -1;
  }
  if (rt_task_start(&gRTAudioThread, audioLoop, nullptr) != 0) {
    mainPrint("Error: unable to start Xenomai audio thread\n");
    return -1;
  }
  gAudioTaskStarted = true;

  for (InternalAuxiliaryTask *task : gAuxTasks) {
    if (rt_task_start(&task->rtTask, auxiliaryTaskLoop, task) != 0) {
      std::fprintf(stderr, "Error: unable to start Xenomai task %s\n", task->taskName);
      return -1;
    }
    task->started = true;
  }
  return 0;
}

void Tarn_stopAudio() {
  gShouldStop = 1;
  if (gRTAudioVerbose) mainPrint("Stopping audio...\n");

  if (gAudioTaskStarted) {
    // The main thread's watchdog: the task is joined once it has released
    // the path; one that has not within kStopWaitMs, or that gave up, is
    // abandoned.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    while (!gAudioTaskEnded.load(std::memory_order_acquire)) {
      if (gAudioTaskParked.load(std::memory_order_acquire) ||
          std::chrono::steady_clock::now() >= deadline) {
        abandonAudioTask();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rt_task_join(&gRTAudioThread);
    gAudioTaskStarted = false;
    if (gPRU != nullptr && gPRU->getLoopRan()) printEndOfRun();
  }

  for (InternalAuxiliaryTask *task : gAuxTasks) {
    if (!task->started) {
      rt_task_join(&task->rtTask);  // never ran: only releases the descriptor
      continue;
    }
    // A resume that arrives while the task is still running its function is
    // lost, so keep waking it until it has seen the flag and left its loop.
    while (!task->ended.load()) {
      rt_task_resume(&task->rtTask);
      if (task->ended.load()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    rt_task_join(&task->rtTask);
    task->started = false;
  }
}

void Tarn_cleanupAudio() {
  cleanup_render();

  for (InternalAuxiliaryTask *task : gAuxTasks) {
    std::free(task->taskName);
    delete task;
  }
  gAuxTasks.clear();

  delete gPRU;
  gPRU = nullptr;
  delete gAudioCodec;
  gAudioCodec = nullptr;

  // The amplifier is muted before its pin is let go: an unexported line
  // keeps the level it was driven to.
  if (gAmplifierMutePin >= 0) {
    const unsigned pin = static_cast<unsigned>(gAmplifierMutePin);
    if (gMutePinDriven) gpio_set_value(pin, LOW);
    gpio_unexport(pin);
  }
  gMutePinDriven = false;
  gAmplifierMutePin = -1;
}

bool Tarn_audioTaskFailed() {
  return gAudioTaskFailed.load();
}

void Tarn_audioTaskGiveUp() {
  if (!tInAudioTask) return;
  gAudioTaskFailed = true;
  gAudioTaskParked.store(true, std::memory_order_release);
  gShouldStop = 1;
  for (;;) pause();
}

int Tarn_setDACLevel(float decibels) {
  if (gAudioCodec == nullptr) return -1;
  return gAudioCodec->setDACVolume(halfDbSteps(decibels));
}

int Tarn_setADCLevel(float decibels) {
  if (gAudioCodec == nullptr) return -1;
  return gAudioCodec->setADCVolume(halfDbSteps(decibels));
}

int Tarn_setHeadphoneLevel(float decibels) {
  if (gAudioCodec == nullptr) return -1;
  return gAudioCodec->setHPVolume(halfDbSteps(decibels));
}

int Tarn_muteSpeakers(int mute) {
  if (gAmplifierMutePin < 0) return -1;
  return gpio_set_value(static_cast<unsigned>(gAmplifierMutePin), mute == 0 ? HIGH : LOW);
}

void setVerboseLevel(int level) {
  gRTAudioVerbose = level;
  rt_set_notices(level);
}

void *createAuxiliaryTaskLoop(void (*function)(), int priority, const char *name) {
  InternalAuxiliaryTask *task = new (std::nothrow) InternalAuxiliaryTask();
  char *nameCopy = strdup(name);
  if (task == nullptr || nameCopy == nullptr ||
      rt_task_create(&task->rtTask, name, 0, priority, kTaskMode) != 0) {
    std::printf("Error: unable to create auxiliary task %s\n", name);
    std::free(nameCopy);
    delete task;
    return nullptr;
  }
  task->callback = function;
  task->taskName = nameCopy;
  task->taskPriority = priority;
  task->started = false;
  task->ended = false;
  gAuxTasks.push_back(task);
  return task;
}

void scheduleAuxiliaryTask(void *task) {
  rt_task_resume(&static_cast<InternalAuxiliaryTask *>(task)->rtTask);
}

void auxiliaryTaskLoop(void *taskRecord) {
  InternalAuxiliaryTask *task = static_cast<InternalAuxiliaryTask *>(taskRecord);
  void (*callback)() = task->callback;
  const char *name = task->taskName;

  rt_task_suspend(nullptr);
  // The flag is checked again before each suspension, so that a stop that
  // came while the function ran is not slept through.
  while (!gShouldStop) {
    callback();
    if (gShouldStop) break;
    rt_task_suspend(nullptr);
  }

  if (gRTAudioVerbose == 1) rt_printf("auxiliary task %s ended\n", name);
  task->ended = true;
}

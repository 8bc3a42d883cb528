// Internal state of the simulated cape, shared by its units (SimCape,
// DeviceAccess, PrussDriver, SimAudio). Not for the program or its tests.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SimCape.h"

namespace simcape {

constexpr unsigned kGpioLines = 128;         // lines 0..127 exist
constexpr unsigned kLeds = 4;                // usr0..usr3
constexpr unsigned kCodecBus = 2;            // the codec's bus
constexpr unsigned kCodecAddress = 0x18;     // its 7-bit address
constexpr uint64_t kGpio0Base = 0x44E07000;  // GPIO0 register block, physical
constexpr unsigned kGpio0ClearDataOut = 0x190 / 4;  // register word indices
constexpr unsigned kGpio0SetDataOut = 0x194 / 4;
constexpr unsigned kGpio0DataOut = 0x13C / 4;
constexpr unsigned kTestPin2Bit = 1u << 31;  // GPIO0 bit 31, the scope's probe
constexpr unsigned kAmpMuteLine = 61;        // amplifier mute, active low
constexpr double kSampleRate = 44100.0;      // converter rate, Hz

struct GpioLine {
  bool exported;      // directory present
  bool output;        // direction out
  int value;          // 0 / 1
  char edge[8];       // edge text
};

enum class FdKind { None, Sysfs, I2c, DevMem };

struct OpenFile {
  FdKind kind;        // what the descriptor refers to
  std::string path;   // path given to open
  int accmode;        // O_RDONLY / O_WRONLY / O_RDWR
  size_t offset;      // read position (sysfs)
  int bus;            // I2C bus number
  int address;        // selected I2C address, -1 before I2C_SLAVE
};

struct SinkSpec {
  std::string kind;    // "wav", "alsa" or "null"
  std::string target;  // path or ALSA device
};

// The whole cape. One instance; `lock` guards everything but the fields
// marked atomic, which the firmware and scope threads read without it.
struct Cape {
  std::recursive_mutex lock;  // guards the cape's state

  // Settings.
  bool lockstep = false;            // firmware waits for the program (test pin 2)
  double stopAfterSeconds = 0;      // 0 = never raise SIGINT
  bool report = false;              // summary on stderr at exit
  std::vector<SinkSpec> sinks;      // line-output sinks
  bool capture = false;             // keep the line output in memory
  std::vector<int16_t> captured;    // captured output, stereo interleaved
  std::vector<int16_t> input;       // ADC source, stereo interleaved, looped
  size_t inputPos = 0;              // next input frame (frames)

  // Trace.
  FILE *trace = nullptr;            // JSON-lines trace, null when off
  std::mutex traceLock;             // one line at a time

  // Faults.
  std::vector<std::string> faultSysfsOpen;   // paths whose open fails
  std::vector<std::string> faultSysfsWrite;  // paths whose writes fail
  bool faultI2cOpen = false;
  bool faultI2cAddress = false;
  long faultI2cWrite = 0;           // 1-based register write that fails, 0 = none
  bool faultPruOpen = false;
  bool faultDevmemOpen = false;
  bool faultDevmemMap = false;

  // sysfs.
  GpioLine gpio[kGpioLines];         // line state
  std::string led[kLeds];            // current trigger per LED
  std::vector<OpenFile> files;       // descriptor table (fd = kFdBase + index)
  std::vector<SimWrite> writes;      // every write, for tests

  // Codec.
  long i2cWrites = 0;                // register writes attempted on the codec bus
  uint8_t reg[128] = {};             // register file as written
  bool written[128] = {};            // written since the last reset
  bool codecEverReset = false;       // a reset has been seen
  bool ampOn = false;                // amplifier follows the mute line

  // GPIO0 register block behind /dev/mem.
  uint32_t *gpio0 = nullptr;         // one page, shared with the program
  uint32_t gpio0Out = 0;             // data-out state of GPIO0 lines
  bool gpio0Mapped = false;          // the program has mapped the block

  // PRU subsystem.
  bool pruOpen = false;              // prussdrv_open succeeded
  bool pruIntcOk = false;            // interrupt controller programmed
  int pruState[2] = {0, 0};          // 0 disabled, 1 running
  std::vector<uint8_t> iram[2];      // loaded images
  alignas(8) uint8_t shared[12288];  // shared data RAM
  alignas(8) uint8_t dram[2][8192];  // data RAM of PRU 0 and PRU 1
  int firmwarePru = -1;              // PRU the firmware thread emulates
  std::mutex eventLock;              // guards pendingEvents
  std::condition_variable eventCv;   // signalled when an event is raised
  uint64_t pendingEvents = 0;        // bit per system event
  std::thread firmware;              // emulated firmware
  std::thread scope;                 // test-pin observer in real time
  std::atomic<bool> firmwareStop{false};  // asks the firmware threads to end
  std::atomic<bool> firmwareActive{false};  // firmware thread running

  // Scope on test pin 2 and run figures (scopeLock guards them).
  std::mutex scopeLock;
  bool pinHigh = false;              // test pin 2 level as last observed
  uint64_t riseNs = 0;               // time of the last rising edge
  std::atomic<uint64_t> pulses{0};   // completed pulses
  std::atomic<uint64_t> halves{0};   // halves handed to the program
  std::atomic<uint64_t> xruns{0};
  std::vector<uint32_t> histogram;   // render times, 1 us buckets
  uint64_t minNs = 0, maxNs = 0;     // extremes of the render time
  uint32_t framesPerHalf = 0;        // F of the last run
  std::condition_variable_any halvesCv;  // signalled at each hand-over
  std::mutex halvesLock;             // for halvesCv
  bool sigintSent = false;           // stop-after fired
  bool finished = false;             // simcape_finish done
};

Cape &cape();

// Creates the cape in power-on state on first use. Any thread.
void ensureInitialised();

// Monotonic time, ns.
uint64_t nowNs();

// Writes one trace line (the text between the braces) when tracing is on.
void traceLine(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
bool tracing();
// JSON string body for arbitrary bytes (NUL as \u0000).
std::string jsonBytes(const void *data, size_t n);

// Applies the GPIO0 set/clear registers the program wrote since the last
// poll. Any thread.
void pollGpio0Registers();

// Codec model: a register write arrived. Caller holds the lock.
void codecWrite(unsigned reg, unsigned value);
bool codecRunningLocked();

// Line-output sinks (SimAudio.cpp).
int sinksOpen(bool quiet);  // 0, or -1 (with a message unless quiet)
void sinksWrite(const int16_t *frames, size_t n);  // firmware thread
void sinksClose();
bool sinksPaceByDevice();                        // an ALSA sink is open
double sinksDeviceRateCorrection();              // multiplier on the half duration
bool sinkKindAvailable(const std::string &kind);
int loadWavInput(const std::string &path, std::vector<int16_t> &out);  // 0 / -1

// Firmware control (PrussDriver.cpp).
void firmwareHalt();  // stops the emulated firmware threads, joins them

}  // namespace simcape

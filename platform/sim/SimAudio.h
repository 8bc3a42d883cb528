// Line-output sinks of the simulated cape (WAV file, ALSA playback, null),
// the in-memory capture of the line output, and the WAV source of the
// simulated ADC. The emulated firmware writes one half at a time; settings
// come from the main thread. The sinks have their own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simcape {

struct SinkSpec {
  std::string kind;    // "wav", "alsa" or "null"
  std::string target;  // path or ALSA device
};

// Whether this build has the sink kind ("wav", "alsa", "null").
bool sinkKindAvailable(const std::string &kind);
// Closes the open sinks and opens `specs` instead. 0, or -1 after a message
// on stderr (unless quiet), with no sink open then.
int sinks_set(const std::vector<SinkSpec> &specs, bool quiet);
// The sinks asked for, as "kind:target,..." for the trace.
std::string sinks_describe();
bool sinks_empty();
// The same for the start line: "WAV file PATH and ALSA device NAME".
std::string sinks_describeForPeople();
// One half of line output, stereo interleaved: to the capture and every sink.
void sinks_write(const int16_t *frames, size_t n);
// Closes every sink (the list of specs stays).
void sinks_close();
// Forgets the sinks and the capture.
void sinks_reset();
// The firmware waits for the program (lockstep): a device underrun is then
// recovered without adding silence.
void sinks_setLockstep(bool lockstep);
uint64_t sinks_underruns();      // ALSA underruns recovered so far
uint64_t sinks_droppedFrames();  // frames an ALSA device did not take (stalled, or a failed recovery)
bool sinksPaceByDevice();            // an ALSA sink is open
double sinksDeviceRateCorrection();  // multiplier on the half duration
// In-memory capture of the line output.
void sinks_capture(bool enable);
std::vector<int16_t> sinks_captured();
// Reads a WAV file as stereo frames (mono doubled). 0 / -1.
int loadWavInput(const std::string &path, std::vector<int16_t> &out);
// Reads a WAV file as it is: frames of *channels samples, and its rate. 0 / -1.
int loadWavFrames(const std::string &path, std::vector<int16_t> &out, int *channels, int *rateHz);

}  // namespace simcape

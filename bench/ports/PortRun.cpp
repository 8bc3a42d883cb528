// port-run: runs the patch this program is linked with (dn_patch) for a
// number of frames in blocks of 64 at 44100 Hz, as the render host does,
// fed with the cost drivers' input loop (bench/ports/PortInput.h); prints
// the sum of the last block's samples, and with --raw writes every output
// frame, channels interleaved, as float32. bench/ports/cost.sh counts its
// instructions beside other-run's for the same instrument.

#include <cstdio>
#include <vector>

#include "bench/ports/PortDriver.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

int main(int argc, char **argv) {
  PortArgs args;
  if (!portArgs_parse(argc, argv, "port-run", args)) return 1;
  const long frames = args.frames;
  FILE *raw = args.raw;
  std::vector<float> input = portInput_make();
  const int outputs = dn_patch.numOutputChannels;
  if (dn_patch.numInputChannels > kPortInputChannels) {
    std::fprintf(stderr, "port-run: %s reads more than %d inputs\n", dn_patch.name,
                 kPortInputChannels);
    return 1;
  }
  std::vector<float> out(static_cast<size_t>(outputs) * kPortBlock);
  std::vector<float> frame(outputs);
  DnBase *context = dn_patch.create(kPortSampleRate);
  for (long b = 0; b * kPortBlock < frames; b++) {
    float *in = dn_patch.numInputChannels > 0 ? portInput_block(input, b) : nullptr;
    dn_patch.process(context, in, out.data(), kPortBlock);
    if (raw != nullptr) portOutput_write(raw, out, frame);
  }
  dn_patch.release(context);
  return portOutput_finish(dn_patch.name, out, raw);
}

// port-run: runs the patch this program is linked with (dn_patch) for a
// number of frames in blocks of 64 at 44100 Hz, as the render host does,
// fed with the cost drivers' input loop (bench/ports/PortInput.h); prints
// the sum of the last block's samples, and with --raw writes every output
// frame, channels interleaved, as float32. bench/ports/cost.sh counts its
// instructions beside other-run's for the same instrument.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/ports/PortInput.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

int main(int argc, char **argv) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--raw") == 0)) {
    std::fprintf(stderr, "usage: port-run FRAMES [--raw PATH]\n");
    return 1;
  }
  const long frames = std::atol(argv[1]);
  FILE *raw = argc == 4 ? std::fopen(argv[3], "wb") : nullptr;
  if (argc == 4 && raw == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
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
    if (raw == nullptr) continue;
    for (int i = 0; i < kPortBlock; i++) {
      for (int c = 0; c < outputs; c++) frame[c] = out[c * kPortBlock + i];
      std::fwrite(frame.data(), sizeof(float), frame.size(), raw);
    }
  }
  dn_patch.release(context);
  double sum = 0.0;
  for (float x : out) sum += x;
  std::printf("%s: last block's sum %.9g\n", dn_patch.name, sum);
  return raw != nullptr && std::fclose(raw) != 0 ? 1 : 0;
}

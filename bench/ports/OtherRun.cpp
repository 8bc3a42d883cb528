// other-run: the driver of an instrument compiled from the other compiler's
// program (its C++ output, class PortDsp, included as PORT_DSP_HEADER), run
// exactly as port-run runs a patch: blocks of 64 frames at 44100 Hz, the
// same input loop, the same printout and --raw file. The compiler's output
// needs a few base classes, which are given here as empty ones.

#include <cstdio>
#include <vector>

#include "bench/ports/PortDriver.h"

struct Meta {
  virtual ~Meta() = default;
  virtual void declare(const char *, const char *) {}
};

struct UI {
  virtual ~UI() = default;
  virtual void openTabBox(const char *) {}
  virtual void openHorizontalBox(const char *) {}
  virtual void openVerticalBox(const char *) {}
  virtual void closeBox() {}
  virtual void addButton(const char *, float *) {}
  virtual void addCheckButton(const char *, float *) {}
  virtual void addVerticalSlider(const char *, float *, float, float, float, float) {}
  virtual void addHorizontalSlider(const char *, float *, float, float, float, float) {}
  virtual void addNumEntry(const char *, float *, float, float, float, float) {}
  virtual void addHorizontalBargraph(const char *, float *, float, float) {}
  virtual void addVerticalBargraph(const char *, float *, float, float) {}
  virtual void declare(float *, const char *, const char *) {}
};

struct dsp {
  virtual ~dsp() = default;
};

#include PORT_DSP_HEADER

int main(int argc, char **argv) {
  PortArgs args;
  if (!portArgs_parse(argc, argv, "other-run", args)) return 1;
  const long frames = args.frames;
  FILE *raw = args.raw;
  std::vector<float> input = portInput_make();
  PortDsp *instrument = new PortDsp();
  instrument->init(kPortSampleRate);
  const int inputs = instrument->getNumInputs();
  const int outputs = instrument->getNumOutputs();
  if (inputs > kPortInputChannels) {
    std::fprintf(stderr, "other-run: the program reads more than %d inputs\n", kPortInputChannels);
    return 1;
  }
  std::vector<float> out(static_cast<size_t>(outputs) * kPortBlock);
  std::vector<float *> inPointers(kPortInputChannels), outPointers(outputs);
  std::vector<float> frame(outputs);
  for (int c = 0; c < outputs; c++) outPointers[c] = out.data() + c * kPortBlock;
  for (long b = 0; b * kPortBlock < frames; b++) {
    float *in = portInput_block(input, b);
    for (int c = 0; c < kPortInputChannels; c++) inPointers[c] = in + c * kPortBlock;
    instrument->compute(kPortBlock, inPointers.data(), outPointers.data());
    if (raw != nullptr) portOutput_write(raw, out, frame);
  }
  delete instrument;
  return portOutput_finish("other", out, raw);
}

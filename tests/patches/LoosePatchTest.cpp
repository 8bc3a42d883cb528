// A half-built patch, with outputs that go nowhere and objects named like
// the generated step's own variables, builds (warnings as errors), keeps the
// description's names as its record's fields, and plays what it is wired to.

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "source/dunlin/DnContext_looseRecord.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

static_assert(std::is_same<decltype(Context_loose::r), SignalPhasor>::value, "phasor r");
static_assert(std::is_same<decltype(Context_loose::kUnit), SignalVari>::value, "noise kUnit");
static_assert(std::is_same<decltype(Context_loose::head), SignalTabhead>::value, "tabhead head");
static_assert(std::is_same<decltype(Context_loose::m), ControlVar>::value, "var m");

TEST(LoosePatch, LooseOutputsAndStepNamesBuildAndPlayTheWiredChain) {
  ASSERT_STREQ(dn_patch.name, "loose");
  EXPECT_EQ(dn_patch.numInputChannels, 1);
  EXPECT_EQ(dn_patch.numOutputChannels, 1);
  DnBase *c = dn_patch.create(48000.0);
  std::vector<float> in(64, 0.7f), out(64, 0.0f);
  EXPECT_EQ(dn_patch.process(c, in.data(), out.data(), 64), 64);
  for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], 0.5f) << i;
  dn_patch.release(c);
}

}  // namespace

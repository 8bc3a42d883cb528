// A generated patch whose comments all end in a backslash: each would splice
// the generated line after it into its comment (a statement of the step, a
// field of the record, a send function), so the patch builds and sounds as
// its description says only if every comment is copied safely.

#include <gtest/gtest.h>

#include <vector>

#include "source/dunlin/DnContext_remarkRecord.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

TEST(RemarkPatch, EveryStatementAfterABackslashCommentIsKept) {
  ASSERT_STREQ(dn_patch.name, "remark");
  DnBase *c = dn_patch.create(48000.0);
  std::vector<float> out(64, -1.0f);
  ASSERT_EQ(dn_patch.process(c, nullptr, out.data(), 64), 64);
  for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], 0.25f) << i;

  DnMessage *m = DN_MSG_ON_STACK(1);
  msg_initWithFloat(m, 0, 2.0f);
  dn_scheduleMessageForReceiver(c, "level", m, 0.0);
  ASSERT_EQ(dn_patch.process(c, nullptr, out.data(), 64), 64);
  for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], 1.0f) << i;

  // The instance's record holds its delay and its stored value.
  EXPECT_EQ(ctx_intern_remark(c)->held.later.delay, 48);
  EXPECT_EQ(ctx_intern_remark(c)->held.store.element.data.f, 3.0f);
  dn_patch.release(c);
}

}  // namespace

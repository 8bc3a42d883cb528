#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "source/dunlin/DnCheck.h"

namespace {

void guardedStep(int x) {
  DN_CHECK(x > 0, "Unit", "x > 0");
}

TEST(DnCheckDeathTest, WritesExactlyOneDiagnosticLine) {
  // The first line of stderr: unit, caller's function, text, newline. (An
  // emulator may add its own lines after it.)
  EXPECT_DEATH(guardedStep(0), "^Unit: guardedStep: check failed: x > 0\n");
  EXPECT_DEATH(DN_CHECK_IN(false, "Pool", "mp_named", "a < b"),
               "^Pool: mp_named: check failed: a < b\n");
  EXPECT_DEATH(dn_fatal("MessageQueue", "mq_addMessage", "out of memory for a queue node"),
               "^MessageQueue: mq_addMessage: out of memory for a queue node\n");
  // An over-long text is cut, still ending the line.
  static const std::string longText(2000, 'z');
  EXPECT_DEATH(dn_checkFailed("U", "f", longText.c_str()), "^U: f: check failed: z+\n");
}

// The host's hook runs after the diagnostic, on the failing thread, for a
// failed check and a fatal error alike; then the program aborts.
void hookWrites() {
  static const char kLine[] = "hook ran\n";
  (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
}

TEST(DnCheckDeathTest, StopHookRunsAfterTheDiagnosticThenTheProgramAborts) {
  EXPECT_EXIT(
      {
        dn_setStopHook(hookWrites);
        guardedStep(0);
      },
      testing::KilledBySignal(SIGABRT), "^Unit: guardedStep: check failed: x > 0\nhook ran\n");
  EXPECT_EXIT(
      {
        dn_setStopHook(hookWrites);
        dn_fatal("U", "f", "what");
      },
      testing::KilledBySignal(SIGABRT), "^U: f: what\nhook ran\n");
}

}  // namespace

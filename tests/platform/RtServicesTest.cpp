// Real-time task services: start, join, sleep, suspend/resume, printing.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/RtServices.h"

namespace {

// Shared by the whole process, so a test that checks the count sets it back to 0 first.
std::atomic<int> gRuns{0};
// The argument must point to a std::atomic<bool> that outlives the task. The count goes up before
// the flag is set, so whoever sees the flag set also sees the run counted.
void countRun(void *arg) {
  gRuns++;
  *static_cast<std::atomic<bool> *>(arg) = true;
}

TEST(RtTask, RunsOnlyOnceStartedAndJoinWaitsForTheEntry) {
  gRuns = 0;
  RT_TASK task{};
  ASSERT_EQ(0, rt_task_create(&task, "tarn-audio", 0, 99, T_FPU | T_JOINABLE));
  // The pause gives a task that wrongly starts at creation the time to run. Without it a count of
  // 0 could just mean that the thread had not been scheduled yet.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0, gRuns.load()) << "task ran before rt_task_start";
  std::atomic<bool> done{false};
  ASSERT_EQ(0, rt_task_start(&task, countRun, &done));
  // The task writes to `done` on this stack frame, so the join must come before the checks and
  // before the test returns.
  EXPECT_EQ(0, rt_task_join(&task));
  EXPECT_TRUE(done.load());
  EXPECT_EQ(1, gRuns.load());
}

// The question is about the calling thread, so it has to be asked inside the task and the answer
// carried out through the flag.
void noteIfTask(void *arg) {
  *static_cast<std::atomic<bool> *>(arg) = rt_task_is_current();
}

TEST(RtTask, KnowsWhetherTheCallerIsATask) {
  EXPECT_FALSE(rt_task_is_current());
  // Starts as true so that false can only come from the thread's own call. The join in the same
  // statement makes it correct to read a plain bool afterwards.
  bool plainThread = true;
  std::thread([&plainThread] { plainThread = rt_task_is_current(); }).join();
  EXPECT_FALSE(plainThread);
  RT_TASK task{};
  // Starts as false, the opposite of the expected answer, so an entry that never ran fails the
  // test.
  std::atomic<bool> inTask{false};
  ASSERT_EQ(0, rt_task_create(&task, "probe", 0, 0, T_JOINABLE));
  ASSERT_EQ(0, rt_task_start(&task, noteIfTask, &inTask));
  ASSERT_EQ(0, rt_task_join(&task));
  EXPECT_TRUE(inTask.load());
}

TEST(RtTask, RefusesBadArguments) {
  RT_TASK task{};
  // countRun would write through the null argument, so this line relies on the start being refused
  // before the entry runs.
  EXPECT_NE(0, rt_task_start(&task, countRun, nullptr));  // never created
  EXPECT_NE(0, rt_task_create(&task, "x", 0, 100, 0));     // priority out of range
  EXPECT_NE(0, rt_task_suspend(nullptr)) << "the main thread is not a task";
}

TEST(RtTask, SleepLastsAboutTheRequestedTime) {
  // A sleep may run late but never short. The upper bound is 500 times the request: 90704 ns must
  // take less than 45.352 ms, 2 ms less than 1 s and 20 ms less than 10 s.
  for (RTIME ns : {RTIME(90704), RTIME(2000000), RTIME(20000000)}) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, rt_task_sleep(ns));
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(took, static_cast<long long>(ns));
    // Only a unit mistake (microseconds taken for nanoseconds) makes a sleep
    // a thousand times too long; a busy machine delays it by far less.
    EXPECT_LT(took, static_cast<long long>(ns) * 1000 / 2);
  }
}

// rt_timer_read is CLOCK_MONOTONIC in nanoseconds until a clock hook
// replaces it, and again once the hook is cleared.
RTIME fixedClock() { return 12345; }

// The reading is bracketed by two direct readings of the same clock. Equality is allowed on both
// sides because the clock need not advance between calls.
TEST(RtTask, TimerReadsTheMonotonicClockOrTheHook) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const RTIME before = static_cast<RTIME>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
  const RTIME read = rt_timer_read();
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const RTIME after = static_cast<RTIME>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
  EXPECT_LE(before, read);
  EXPECT_LE(read, after);
  rt_set_clock_hook(fixedClock);
  EXPECT_EQ(12345u, rt_timer_read());
  rt_set_clock_hook(nullptr);
  // A hook still in place would return 12345, far below `after`, so this shows that the real clock
  // is back.
  EXPECT_GE(rt_timer_read(), after);
}

// The wake hook runs in the sleeping thread once each sleep is over, and
// not at all once cleared.
std::atomic<int> gWakes{0};
std::atomic<long long> gWokeAfterNs{0};
// Not atomic: the test writes it before the sleep and the hook reads it in that same thread.
std::chrono::steady_clock::time_point gSleptAt;
// Measures from gSleptAt, so the caller must set that right before it sleeps.
void countWake() {
  gWokeAfterNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now() - gSleptAt).count();
  gWakes++;
}

TEST(RtTask, EachSleepEndsInTheWakeHook) {
  gWakes = 0;
  rt_set_wake_hook(countWake);
  // Counting from 1 makes `i` the total number of wakes expected so far; a hook called twice or
  // not at all in one sleep shows at once.
  for (int i = 1; i <= 3; ++i) {
    gSleptAt = std::chrono::steady_clock::now();
    EXPECT_EQ(0, rt_task_sleep(200000));
    EXPECT_EQ(i, gWakes.load());
    EXPECT_GE(gWokeAfterNs.load(), 200000) << "called after the sleep, not before";
  }
  rt_set_wake_hook(nullptr);
  EXPECT_EQ(0, rt_task_sleep(1000));
  EXPECT_EQ(3, gWakes.load());
}

// Lives on the test's stack while the task writes to it, so the test must join the task before it
// returns.
struct SuspendProbe {
  std::atomic<int> stage{0};  // 1 before suspending, 2 after waking
};
// Stage 1 is set before the suspend call, so seeing it means only that the task is about to block.
// Passing nullptr suspends the calling task itself.
void suspendOnce(void *arg) {
  SuspendProbe *p = static_cast<SuspendProbe *>(arg);
  p->stage = 1;
  rt_task_suspend(nullptr);
  p->stage = 2;
}

TEST(RtTask, SuspendBlocksUntilResumeAndEarlyResumeIsNotKept) {
  SuspendProbe probe;
  RT_TASK task{};
  ASSERT_EQ(0, rt_task_create(&task, "aux", 0, 50, T_FPU | T_JOINABLE));
  // A resume before the task suspends has no lasting effect.
  EXPECT_EQ(0, rt_task_resume(&task));
  ASSERT_EQ(0, rt_task_start(&task, suspendOnce, &probe));
  while (probe.stage.load() == 0) std::this_thread::yield();
  // Lets the task get from stage 1 into its suspend call, and gives one that had kept the early
  // resume the time to reach stage 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(1, probe.stage.load()) << "suspended task ran on without a resume";
  EXPECT_EQ(0, rt_task_resume(&task));
  EXPECT_EQ(0, rt_task_join(&task));
  EXPECT_EQ(2, probe.stage.load());
}

// Reads its id through the pointer once the thread runs, so each task needs an element of its own
// that outlives it.
void printLines(void *arg) {
  int id = *static_cast<int *>(arg);
  for (int i = 0; i < 100; ++i) rt_printf("t%d line %d\n", id, i);
}

TEST(RtPrint, EveryTextArrivesInOrderPerThread) {
  ASSERT_EQ(0, rt_print_auto_init(1));
  testing::internal::CaptureStdout();
  int ids[3] = {0, 1, 2};
  RT_TASK tasks[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(0, rt_task_create(&tasks[i], "printer-test", 0, 0, 0));
    ASSERT_EQ(0, rt_task_start(&tasks[i], printLines, &ids[i]));
  }
  for (RT_TASK &t : tasks) rt_task_join(&t);
  // Texts still buffered must reach stdout before the capture ends, or they would be missing from
  // `out`.
  rt_print_flush();
  std::string out = testing::internal::GetCapturedStdout();
  for (int id = 0; id < 3; ++id) {
    size_t pos = 0;
    for (int i = 0; i < 100; ++i) {
      std::string line = "t" + std::to_string(id) + " line " + std::to_string(i) + "\n";
      size_t at = out.find(line, pos);
      ASSERT_NE(std::string::npos, at) << line << " missing or out of order";
      pos = at + line.size();
    }
  }
}

TEST(RtPrint, NothingIsLostAtExit) {
  // A child prints and exits at once; the exit handler drains the ring.
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t pid = fork();
  if (pid == 0) {
    // Makes the pipe the child's standard output, so the parent receives what the printing service
    // writes.
    dup2(fds[1], 1);
    rt_print_auto_init(1);
    for (int i = 0; i < 500; ++i) rt_printf("%d\n", i);
    // exit, unlike _exit, runs the registered exit handlers, and the drain depends on that.
    exit(0);
  }
  // While the parent held its own copy of the writing end, read would never return 0 and the loop
  // below would not end.
  close(fds[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  std::string want;
  for (int i = 0; i < 500; ++i) want += std::to_string(i) + "\n";
  // Comparing the whole text catches lost, repeated and reordered numbers alike.
  EXPECT_EQ(want, got);
}

}  // namespace

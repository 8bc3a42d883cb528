// The real-time task interface, on POSIX threads (SCHED_FIFO where allowed),
// for the simulated build and the board alike. Tasks are created suspended,
// started explicitly and joined; rt_printf formats into a lock-free ring that
// a printer thread drains to stdout.
#pragma once

#include <cstdint>

typedef uint64_t RTIME;  // nanoseconds

struct RtTaskImpl;
// Opaque task descriptor, stored by value by its owner.
struct RT_TASK {
  RtTaskImpl *impl;  // owned by the stand-in; null until rt_task_create succeeds
};

// Mode bits accepted by rt_task_create (the program passes 0x100400).
enum : int { T_FPU = 0x100000, T_JOINABLE = 0x000400 };

// 0 on success. The task does not run until rt_task_start.
int rt_task_create(RT_TASK *task, const char *name, int stackSize, int priority, int mode);
// 0 on success; entry(arg) then runs in the task.
int rt_task_start(RT_TASK *task, void (*entry)(void *), void *arg);
// Sleeps the calling thread for about ns nanoseconds.
int rt_task_sleep(RTIME ns);
// A function every rt_task_sleep calls when its sleep is over, before it
// returns; null for none (the default). The simulated cape's firmware
// catches up with the clock there, so that it needs no wake-up of its own
// for each half. The hook must not block. Any thread.
void rt_set_wake_hook(void (*hook)());
// The time now, ns of CLOCK_MONOTONIC (read through the vDSO where the
// kernel offers it), or of the clock hook when one is set. Real-time safe;
// any thread.
RTIME rt_timer_read();
// A clock that rt_timer_read returns in place of CLOCK_MONOTONIC; null for
// none (the default). The simulated cape's firmware sets it when it waits
// for the program, so that the program's time is the firmware's. The hook
// must not block for long. Any thread.
void rt_set_clock_hook(RTIME (*hook)());
// task == nullptr: suspends the calling task until rt_task_resume.
int rt_task_suspend(RT_TASK *task);
// Wakes a suspended task; a resume that finds it running has no lasting effect.
int rt_task_resume(RT_TASK *task);
// Returns once the task's entry function has returned; releases the thread.
int rt_task_join(RT_TASK *task);
// True when the calling thread is a task's (so its prints go through rt_printf). Any thread.
bool rt_task_is_current();

// Whether the services announce (through rt_printf) that a task runs with
// ordinary scheduling because real-time scheduling is refused; off until
// set. Any thread.
void rt_set_notices(int enable);

// Starts the printer thread; idempotent.
int rt_print_auto_init(int enable);
// Real-time safe printf: formats into a preallocated lock-free ring, never
// blocks or allocates in the caller. Output reaches stdout in order.
int rt_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Drains everything printed so far (used at exit and by tests).
void rt_print_flush();

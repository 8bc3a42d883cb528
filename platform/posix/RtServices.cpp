// Real-time task services on POSIX threads, and the real-time printer.
#include "platform/RtServices.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>


struct RtTaskImpl {
  pthread_t thread;              // the task's thread, valid once started
  bool started;                  // rt_task_start succeeded
  char name[32];                 // task name, for messages
  int priority;                  // requested SCHED_FIFO priority
  size_t stackSize;              // bytes, 0 = platform default
  void (*entry)(void *);         // entry function
  void *arg;                     // its argument
  pthread_mutex_t lock;          // guards suspended
  pthread_cond_t wake;           // signalled by rt_task_resume
  bool suspended;                // blocked in rt_task_suspend
};

static thread_local RtTaskImpl *tCurrentTask = nullptr;  // task of the calling thread
static std::atomic<bool> sFallbackSaid{false};           // fallback notice printed
static std::atomic<bool> sNotices{false};                // announce the fallback
static std::atomic<void (*)()> sWakeHook{nullptr};       // called after each sleep
static std::atomic<RTIME (*)()> sClockHook{nullptr};     // rt_timer_read's clock, null = monotonic

void rt_set_notices(int enable) { sNotices.store(enable != 0); }

void rt_set_wake_hook(void (*hook)()) { sWakeHook.store(hook, std::memory_order_release); }

void rt_set_clock_hook(RTIME (*hook)()) { sClockHook.store(hook, std::memory_order_release); }

RTIME rt_timer_read() {
  if (RTIME (*hook)() = sClockHook.load(std::memory_order_acquire)) return hook();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<RTIME>(ts.tv_sec) * 1000000000u + static_cast<RTIME>(ts.tv_nsec);
}

static void *taskTrampoline(void *p) {
  RtTaskImpl *t = static_cast<RtTaskImpl *>(p);
  tCurrentTask = t;
  t->entry(t->arg);
  return nullptr;
}

int rt_task_create(RT_TASK *task, const char *name, int stackSize, int priority, int mode) {
  (void)mode;  // every task is joinable and may use floating point
  if (task == nullptr || stackSize < 0 || priority < 0 || priority > 99) return -EINVAL;
  RtTaskImpl *t = new (std::nothrow) RtTaskImpl{};
  if (t == nullptr) return -ENOMEM;
  snprintf(t->name, sizeof t->name, "%s", name ? name : "");
  t->priority = priority;
  t->stackSize = static_cast<size_t>(stackSize);
  pthread_mutex_init(&t->lock, nullptr);
  pthread_cond_init(&t->wake, nullptr);
  task->impl = t;
  return 0;
}

int rt_task_start(RT_TASK *task, void (*entry)(void *), void *arg) {
  if (task == nullptr || task->impl == nullptr || entry == nullptr) return -EINVAL;
  RtTaskImpl *t = task->impl;
  if (t->started) return -EBUSY;
  t->entry = entry;
  t->arg = arg;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (t->stackSize > 0) pthread_attr_setstacksize(&attr, t->stackSize);
  int rc = EPERM;
#ifdef TARN_RT_SCHED_SETTING
  // TARN_RT_SCHED=other keeps every task on ordinary scheduling: test suites
  // that share a small machine must not let a busy task starve the others.
  // Simulated builds only; the board program always asks for SCHED_FIFO.
  const char *policy = getenv("TARN_RT_SCHED");
  const bool ordinaryOnly = policy != nullptr && strcmp(policy, "other") == 0;
#else
  const bool ordinaryOnly = false;
#endif
  if (t->priority > 0 && !ordinaryOnly) {
    sched_param sp{};
    sp.sched_priority = t->priority;
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_FIFO);
    pthread_attr_setschedparam(&attr, &sp);
    rc = pthread_create(&t->thread, &attr, taskTrampoline, t);
    if (rc != 0) {
      // Not allowed to use real-time scheduling here: run the task with
      // ordinary scheduling instead.
      pthread_attr_destroy(&attr);
      pthread_attr_init(&attr);
      if (t->stackSize > 0) pthread_attr_setstacksize(&attr, t->stackSize);
      if (sNotices.load() && !sFallbackSaid.exchange(true)) {
        rt_printf("Real-time scheduling not available (%s): running task %s with ordinary "
                  "scheduling\n", strerror(rc), t->name);
      }
      rc = EPERM;
    }
  }
  if (rc != 0) rc = pthread_create(&t->thread, &attr, taskTrampoline, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) return -rc;
  t->started = true;
  pthread_setname_np(t->thread, t->name[0] ? t->name : "rt-task");
  return 0;
}

int rt_task_sleep(RTIME ns) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000u);
  ts.tv_nsec = static_cast<long>(ns % 1000000000u);
  int rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
  if (void (*hook)() = sWakeHook.load(std::memory_order_acquire)) hook();
  return rc == 0 ? 0 : -rc;
}

int rt_task_suspend(RT_TASK *task) {
  RtTaskImpl *t = tCurrentTask;
  if (task != nullptr && task->impl != t) return -EINVAL;  // only the calling task suspends
  if (t == nullptr) return -EPERM;
  pthread_mutex_lock(&t->lock);
  t->suspended = true;
  while (t->suspended) pthread_cond_wait(&t->wake, &t->lock);
  pthread_mutex_unlock(&t->lock);
  return 0;
}

int rt_task_resume(RT_TASK *task) {
  if (task == nullptr || task->impl == nullptr) return -EINVAL;
  RtTaskImpl *t = task->impl;
  pthread_mutex_lock(&t->lock);
  if (t->suspended) {
    t->suspended = false;
    pthread_cond_signal(&t->wake);
  }
  pthread_mutex_unlock(&t->lock);
  return 0;
}

int rt_task_join(RT_TASK *task) {
  if (task == nullptr || task->impl == nullptr) return -EINVAL;
  RtTaskImpl *t = task->impl;
  if (t->started) {
    int rc = pthread_join(t->thread, nullptr);
    if (rc != 0) return -rc;
  }
  pthread_cond_destroy(&t->wake);
  pthread_mutex_destroy(&t->lock);
  delete t;
  task->impl = nullptr;
  return 0;
}

// ---- Real-time printing --------------------------------------------------------
// A bounded multi-producer ring of fixed-size text slots. A producer claims a
// slot with one compare-and-swap, formats into it and publishes it; the
// printer thread writes published slots to stdout in claim order. Producers
// never block or allocate: when the ring is full the text is dropped and
// counted, and the count is printed with the next drained text.

namespace {

constexpr unsigned kSlots = 1024;       // ring capacity (power of two)
constexpr unsigned kSlotBytes = 512;    // longest text kept per call, NUL included

struct PrintSlot {
  std::atomic<uint32_t> seq;  // ticket state: == ticket when free, ticket + 1 when published
  char text[kSlotBytes];      // formatted text, NUL-terminated
};

struct PrintRing {
  PrintSlot slots[kSlots];            // the ring
  std::atomic<uint32_t> enqueuePos;   // next ticket to claim
  uint32_t dequeuePos;                // next ticket to print (consumer only)
  std::atomic<uint32_t> dropped;      // texts dropped because the ring was full
  pthread_mutex_t consumerLock;       // printer thread and flushes take turns draining
  pthread_t printer;                  // printer thread
  std::atomic<bool> printerRunning;   // printer started
  std::atomic<bool> printerStop;      // asks the printer to end
};

PrintRing &ring() {
  static PrintRing *r = [] {
    PrintRing *p = new PrintRing;
    for (uint32_t i = 0; i < kSlots; ++i) p->slots[i].seq.store(i, std::memory_order_relaxed);
    p->enqueuePos.store(0);
    p->dequeuePos = 0;
    p->dropped.store(0);
    pthread_mutex_init(&p->consumerLock, nullptr);
    p->printerRunning.store(false);
    p->printerStop.store(false);
    return p;
  }();
  return *r;
}

// Writes out every published slot in order. Returns the number printed.
unsigned drain(PrintRing &r) {
  pthread_mutex_lock(&r.consumerLock);
  unsigned n = 0;
  for (;;) {
    PrintSlot &s = r.slots[r.dequeuePos & (kSlots - 1)];
    if (s.seq.load(std::memory_order_acquire) != r.dequeuePos + 1) break;
    fputs(s.text, stdout);
    s.seq.store(r.dequeuePos + kSlots, std::memory_order_release);
    ++r.dequeuePos;
    ++n;
  }
  uint32_t lost = r.dropped.exchange(0);
  if (lost) fprintf(stdout, "[rt_printf: %u messages dropped, buffer full]\n", lost);
  if (n || lost) fflush(stdout);
  pthread_mutex_unlock(&r.consumerLock);
  return n;
}

void *printerMain(void *) {
  PrintRing &r = ring();
  while (!r.printerStop.load(std::memory_order_acquire)) {
    if (drain(r) == 0) {
      timespec ts{0, 2000000};  // 2 ms between idle polls
      nanosleep(&ts, nullptr);
    }
  }
  drain(r);
  return nullptr;
}

void stopPrinterAtExit() {
  PrintRing &r = ring();
  if (r.printerRunning.load()) {
    r.printerStop.store(true, std::memory_order_release);
    pthread_join(r.printer, nullptr);
    r.printerRunning.store(false);
  }
  drain(r);
}

// A forked child has no printer thread: it starts its own when asked.
void resetPrinterInChild() {
  PrintRing &r = ring();
  r.printerRunning.store(false);
  pthread_mutex_init(&r.consumerLock, nullptr);
}

}  // namespace

bool rt_task_is_current() {
  return tCurrentTask != nullptr;
}

int rt_print_auto_init(int enable) {
  if (!enable) return 0;
  static pthread_mutex_t initLock = PTHREAD_MUTEX_INITIALIZER;
  PrintRing &r = ring();
  pthread_mutex_lock(&initLock);
  int rc = 0;
  if (!r.printerRunning.load()) {
    r.printerStop.store(false);
    rc = pthread_create(&r.printer, nullptr, printerMain, nullptr);
    if (rc == 0) {
      pthread_setname_np(r.printer, "rt-printer");
      r.printerRunning.store(true);
      static bool atexitDone = false;
      if (!atexitDone) {
        atexit(stopPrinterAtExit);
        pthread_atfork(nullptr, nullptr, resetPrinterInChild);
        atexitDone = true;
      }
    }
  }
  pthread_mutex_unlock(&initLock);
  return rc == 0 ? 0 : -rc;
}

int rt_printf(const char *format, ...) {
  PrintRing &r = ring();
  uint32_t pos = r.enqueuePos.load(std::memory_order_relaxed);
  PrintSlot *slot;
  for (;;) {
    slot = &r.slots[pos & (kSlots - 1)];
    uint32_t seq = slot->seq.load(std::memory_order_acquire);
    int32_t diff = static_cast<int32_t>(seq - pos);
    if (diff == 0) {
      if (r.enqueuePos.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
    } else if (diff < 0) {
      r.dropped.fetch_add(1, std::memory_order_relaxed);
      return -1;
    } else {
      pos = r.enqueuePos.load(std::memory_order_relaxed);
    }
  }
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(slot->text, kSlotBytes, format, ap);
  va_end(ap);
  if (n < 0) slot->text[0] = '\0';
  slot->seq.store(pos + 1, std::memory_order_release);
  return n;
}

void rt_print_flush() {
  PrintRing &r = ring();
  // Wait for texts that are claimed but still being formatted.
  for (int spins = 0; spins < 1000; ++spins) {
    drain(r);
    pthread_mutex_lock(&r.consumerLock);
    bool empty = r.dequeuePos == r.enqueuePos.load(std::memory_order_acquire);
    pthread_mutex_unlock(&r.consumerLock);
    if (empty) break;
    sched_yield();
  }
  fflush(stdout);
}

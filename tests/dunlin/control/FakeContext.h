// A minimal patch context for driving control objects in tests: a DnBase
// with a real queue, a directory of test tables, a recorder for everything
// the objects emit, and delivery of due messages the way the block
// processing does it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/MessageQueue.h"
#include "source/dunlin/Utils_unix.h"

// One emitted message, kept after the emitting call has returned.
struct Sent {
  int outlet;             // outlet index the object used
  uint32_t timestamp;     // samples
  std::string text;       // msg_toString form
  ElementType type0;      // type of element 0
  float f0;               // element 0 when FLOAT
  uint32_t h0;            // element 0 when HASH
  const DnMessage *sent;  // pointer handed to the callback (valid only during the call)
};

class FakeContext {
 public:
  explicit FakeContext(double sampleRate = 44100.0) {
    std::memset(&base_, 0, sizeof(base_));
    base_.numInputChannels = 0;
    base_.numOutputChannels = 2;
    base_.sampleRate = sampleRate;
    base_.getTableForHashFunction = &FakeContext::tableForHash;
    base_.scheduleMessageForReceiverFunction = &FakeContext::scheduleForReceiver;
    base_.userData = this;
    base_.name = "fake";
    mq_initWithPoolSize(&base_.mq, 10);
  }
  ~FakeContext() { mq_free(&base_.mq); }
  FakeContext(const FakeContext &) = delete;
  FakeContext &operator=(const FakeContext &) = delete;

  DnBase *c() { return &base_; }
  MessageQueue *mq() { return &base_.mq; }
  static FakeContext *of(DnBase *c) { return static_cast<FakeContext *>(c->userData); }

  void addTable(const char *name, DnTable *t) { tables_[msg_symbolToHash(name)] = t; }

  // The send callback objects get in tests: records what they emit.
  static void record(DnBase *c, int outlet, DnMessage *m) { of(c)->keep(outlet, m); }
  void keep(int outlet, const DnMessage *m) {
    char *text = msg_toString(m);
    const ElementType t = msg_getType(m, 0);
    sent.push_back(Sent{outlet, msg_getTimestamp(m), text, t,
                        t == FLOAT ? msg_getFloat(m, 0) : 0.0f, t == HASH ? msg_getHash(m, 0) : 0u,
                        m});
    std::free(text);
  }

  // Delivers every queued message stamped before t, earliest first, then
  // releases it: what the block processing does for a step ending at t.
  void deliverBefore(uint32_t t) {
    while (mq_hasMessage(&base_.mq) && dn_timeBefore(msg_getTimestamp(mq_peek(&base_.mq)), t)) {
      mq_deliverHead(&base_.mq, &base_);
    }
  }

  std::vector<Sent> sent;                  // everything recorded, in order
  std::vector<std::string> receiverNames;  // names given to the receiver dispatch
  void *userPointer = nullptr;             // free for a test's own callbacks

 private:
  static DnTable *tableForHash(DnBase *c, uint32_t h) {
    auto it = of(c)->tables_.find(h);
    return it == of(c)->tables_.end() ? nullptr : it->second;
  }
  static void scheduleForReceiver(DnBase *c, const char *name, DnMessage *) {
    of(c)->receiverNames.push_back(name);
  }

  DnBase base_;
  std::map<uint32_t, DnTable *> tables_;
};

// Message builders for tests; storage lives as long as the builder.
class Msg {
 public:
  explicit Msg(int n, uint32_t t = 0) : storage_((msg_getByteSize(n) + 7) / 8) {
    msg_init(m(), n, t);
  }
  DnMessage *m() { return reinterpret_cast<DnMessage *>(storage_.data()); }
  static Msg f(float x, uint32_t t = 0) {
    Msg r(1, t);
    msg_setFloat(r.m(), 0, x);
    return r;
  }
  static Msg ff(float x, float y, uint32_t t = 0) {
    Msg r(2, t);
    msg_setFloat(r.m(), 0, x);
    msg_setFloat(r.m(), 1, y);
    return r;
  }
  static Msg bang(uint32_t t = 0) {
    Msg r(1, t);
    msg_setBang(r.m(), 0);
    return r;
  }
  static Msg sym(const char *s, uint32_t t = 0) {
    Msg r(1, t);
    msg_setSymbol(r.m(), 0, s);
    return r;
  }
  static Msg hash(uint32_t h, uint32_t t = 0) {
    Msg r(1, t);
    msg_setHash(r.m(), 0, h);
    return r;
  }

 private:
  std::vector<uint64_t> storage_;  // 8-byte aligned
};

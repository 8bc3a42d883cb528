// Small fixtures for the signal object tests: a context base whose table
// directory is a fixed list, messages built in local storage, and kernel
// calls in the vector unit's step mode.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnTable.h"
#include "source/dunlin/DnVector.h"

struct FakeContext {
  DnBase base;                                         // must come first
  std::vector<std::pair<uint32_t, DnTable *>> tables;  // name hash -> table

  FakeContext() {
    std::memset(&base, 0, sizeof base);
    base.sampleRate = 44100.0;
    base.getTableForHashFunction = &lookup;
  }
  void add(const char *name, DnTable *t) { tables.emplace_back(msg_symbolToHash(name), t); }

  static DnTable *lookup(DnBase *c, uint32_t h) {
    for (auto &e : reinterpret_cast<FakeContext *>(c)->tables) {
      if (e.first == h) return e.second;
    }
    return nullptr;
  }
};

// A message of up to 4 elements in its own storage.
struct Msg {
  alignas(8) unsigned char storage[8 + 4 * 16];  // header and elements
  DnMessage *m() { return reinterpret_cast<DnMessage *>(storage); }

  static Msg floats(std::initializer_list<float> values) {
    Msg r;
    msg_init(r.m(), values.size(), 0);
    int i = 0;
    for (float f : values) msg_setFloat(r.m(), i++, f);
    return r;
  }
  static Msg bang() {
    Msg r;
    msg_initWithBang(r.m(), 0);
    return r;
  }
  static Msg symbol(const char *s) {
    Msg r;
    msg_initWithSymbol(r.m(), 0, s);
    return r;
  }
  static Msg hash(const char *s) {
    Msg r;
    msg_initWithHash(r.m(), 0, msg_symbolToHash(s));
    return r;
  }
};

inline float lane(dn_vf4 v, int k) {
  return dn_vf_lane(v, k);
}

// The result of f() computed in step mode, as the block function runs its
// kernels; the checks on it then run outside that mode.
template <typename F>
auto inStep(F &&f) {
  decltype(f()) r;
  dn_vRunStep([&] { r = f(); });
  return r;
}

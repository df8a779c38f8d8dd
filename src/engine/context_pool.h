// ContextPool: the neurons that a context or analogy pass collects.
//
// In pairs mode the pool holds `count` entries {neuron, number}; otherwise it
// holds `count` neuron pointers in which a neuron may repeat. The buffer comes
// from malloc and belongs to the pool's owner.
#pragma once

#include <cstdint>

namespace orvix::engine {

class Neuron;

struct ContextPoolPair {
  Neuron* neuron;
  uint64_t number;
};

struct ContextPool {
  bool pairs = false;
  void* pool = nullptr;
  uint64_t count = 0;
  uint64_t capacity = 0;
  uint64_t total = 0;
};

}  // namespace orvix::engine

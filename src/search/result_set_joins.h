// Joining the result sets of query terms: in-place AND, OR, XOR, NOT, OPT
// and proximity joins, the union without repeats, and two unions that rely
// on the search keys that query evaluation leaves in the neurons.
//
// A result set is an array of neuron pointers that does not own them; a
// neuron may occur more than once. Instead of hashing, the joins write a mark
// into each neuron's scratch word (its `user` word), so each join is a
// constant number of passes over the two arrays and allocates nothing but one
// growth of the receiver. The marks are left changed.
//
// The neuron type is reached through ResultSetTraits<T>, which the engine
// specialises for its neurons:
//   static uint64_t mark(const T*);              the join mark
//   static void setMark(T*, uint64_t);
//   static uint64_t searchKey(const T*);         the search key (`number`)
//   static void setSearchKey(T*, uint64_t);
//
//   std::vector<Neuron*> records = ...;
//   joinWithNeuronArray(records, &other, QueryAnd, false);   // intersection
//
// Thread-safety: the marks and keys live in the neurons that all result sets
// of a brain share. Joins run under the index lock, one at a time, never
// alongside a query evaluation over the same neurons.
#pragma once

#include <cstdint>
#include <vector>

#include "search/query_terms.h"

namespace orvix::search {

template <typename T>
struct ResultSetTraits;

template <typename T>
using ResultSet = std::vector<T*>;

// Combines argument (may be null) into receiver by op. XOR with notFlag is an
// AND. OPT changes nothing; OR appends the argument's neurons the receiver
// lacks (with notFlag nothing); XOR keeps the receiver's neurons the argument
// lacks (once each), then the argument's the receiver lacks; AND and every
// other code intersect (with notFlag: the receiver's neurons the argument
// lacks), in the order and with the repeats of the strictly smaller side, or
// of the receiver when both are as large. Returns the receiver's new count.
template <typename T, typename Traits = ResultSetTraits<T>>
uint64_t joinWithNeuronArray(ResultSet<T>& receiver, const ResultSet<T>* argument, int32_t op, bool notFlag) {
  const size_t n = receiver.size();
  const size_t m = argument ? argument->size() : 0;
  if (op == QueryXor && notFlag) {
    op = QueryAnd;
    notFlag = false;
  }
  auto markAll = [](const ResultSet<T>& set, uint64_t value) {
    for (T* t : set) Traits::setMark(t, value);
  };
  auto orAll = [](const ResultSet<T>& set, uint64_t bit) {
    for (T* t : set) Traits::setMark(t, Traits::mark(t) | bit);
  };
  auto keepReceiver = [&](uint64_t wanted) {
    size_t kept = 0;
    for (T* t : receiver) {
      if (Traits::mark(t) == wanted) receiver[kept++] = t;
    }
    receiver.resize(kept);
  };

  if (op == QueryOpt) return n;
  if (op == QueryXor) {
    if (m == 0) return n;
    if (m < n) {
      markAll(*argument, 0);
      markAll(receiver, 1);
      orAll(*argument, 2);
    } else {
      markAll(receiver, 0);
      markAll(*argument, 2);
      orAll(receiver, 1);
    }
    size_t kept = 0;
    for (T* t : receiver) {
      const uint64_t mark = Traits::mark(t);
      if (mark == 1 || mark == 2) {
        Traits::setMark(t, 0);  // a neuron repeated in the receiver is kept once
        receiver[kept++] = t;
      }
    }
    receiver.resize(kept);
    receiver.reserve(kept + m);
    for (T* t : *argument) {
      const uint64_t mark = Traits::mark(t);
      if (mark == 1 || mark == 2) receiver.push_back(t);
    }
    return receiver.size();
  }
  if (op == QueryOr) {
    if (notFlag || m == 0) return n;
    if (n == 0) {
      receiver = *argument;
      return m;
    }
    markAll(*argument, 1);
    markAll(receiver, 0);
    receiver.reserve(n + m);
    for (T* t : *argument) {
      if (Traits::mark(t) == 1) receiver.push_back(t);
    }
    return receiver.size();
  }
  if (n == 0 || m == 0) {
    if (!notFlag) receiver.clear();
    return receiver.size();
  }
  if (notFlag) {
    markAll(receiver, 1);
    orAll(*argument, 2);
    keepReceiver(1);
  } else if (m < n) {
    markAll(*argument, 1);
    orAll(receiver, 2);
    size_t kept = 0;
    for (T* t : *argument) {
      if (Traits::mark(t) == 3) receiver[kept++] = t;
    }
    receiver.resize(kept);
  } else {
    markAll(receiver, 1);
    orAll(*argument, 2);
    keepReceiver(3);
  }
  return receiver.size();
}

// Union without repeats between the two sets. Returns the set that holds it:
// the larger one (the receiver when both are as large), with the other's
// neurons it lacks appended in order; *unused (when given) receives the other
// set. An empty or null side leaves the other unchanged.
template <typename T, typename Traits = ResultSetTraits<T>>
ResultSet<T>* joinWithNeuronArray(ResultSet<T>* receiver, ResultSet<T>* argument, ResultSet<T>** unused) {
  auto hand = [&](ResultSet<T>* result, ResultSet<T>* other) {
    if (unused) *unused = other;
    return result;
  };
  if (!argument || argument->empty()) return hand(receiver, argument);
  if (!receiver || receiver->empty()) return hand(argument, receiver);
  ResultSet<T>* larger = argument->size() > receiver->size() ? argument : receiver;
  ResultSet<T>* smaller = larger == argument ? receiver : argument;
  for (T* t : *smaller) Traits::setMark(t, 1);
  for (T* t : *larger) Traits::setMark(t, 0);
  larger->reserve(larger->size() + smaller->size());
  for (T* t : *smaller) {
    if (Traits::mark(t) == 1) larger->push_back(t);
  }
  return hand(larger, smaller);
}

// Null argument: the receiver. any: the union; otherwise the AND join into
// the receiver.
template <typename T, typename Traits = ResultSetTraits<T>>
ResultSet<T>* joinWithNeuronArrayAny(ResultSet<T>* receiver, ResultSet<T>* argument, bool any) {
  if (!argument) return receiver;
  if (any) return joinWithNeuronArray<T, Traits>(receiver, argument, static_cast<ResultSet<T>**>(nullptr));
  joinWithNeuronArray<T, Traits>(*receiver, argument, QueryAnd, false);
  return receiver;
}

// Appends the neurons of previous whose search key is not key (the receiver,
// the latest word's records, carries that key); an empty receiver becomes a
// copy of previous.
template <typename T, typename Traits = ResultSetTraits<T>>
void joinWithPreviousNeuronArray(ResultSet<T>& receiver, const ResultSet<T>* previous, uint32_t key) {
  if (!previous || previous->empty()) return;
  if (receiver.empty()) {
    receiver = *previous;
    return;
  }
  receiver.reserve(receiver.size() + previous->size());
  for (T* t : *previous) {
    if (Traits::searchKey(t) != uint64_t{key}) receiver.push_back(t);
  }
}

// Gives the receiver's neurons the key, then appends the argument's neurons
// whose key differs; an empty receiver becomes a copy of the argument (and
// no key is set).
template <typename T, typename Traits = ResultSetTraits<T>>
void joinWithStimulatedNeuronArray(ResultSet<T>& receiver, const ResultSet<T>* argument, uint32_t key) {
  if (!argument || argument->empty()) return;
  if (receiver.empty()) {
    receiver = *argument;
    return;
  }
  for (T* t : receiver) Traits::setSearchKey(t, key);
  receiver.reserve(receiver.size() + argument->size());
  for (T* t : *argument) {
    if (Traits::searchKey(t) != uint64_t{key}) receiver.push_back(t);
  }
}

}  // namespace orvix::search

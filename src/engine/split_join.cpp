// Split and join of containers: shared stretches of children become partial
// containers of their own, and split containers used at most once go back.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/neural_net.h"

namespace orvix::engine {

namespace {

// Copy of one child entry: a neuron and how often it repeats in a row. Both must agree for a
// match, so a neuron with counter 2 does not equal the same neuron with counter 3.
struct Entry {
  Neuron* neuron;
  uint16_t counter;
  bool operator==(const Entry& o) const { return neuron == o.neuron && counter == o.counter; }
};

void mark(Neuron* n, uint16_t flag) { n->setRawFlags(n->flags() | flag); }

// Copies the children so that callers can go on reading the sequence while the pool itself is
// changed. The copy holds plain pointers and keeps no neuron alive.
std::vector<Entry> entriesOf(Neuron* c) {
  c->ensurePoolsInMemory();
  const DendriformPool& pool = *c->childrenPool();
  std::vector<Entry> out(pool.count);
  for (uint64_t i = 0; i < pool.count; ++i) out[i] = {poolNeuron(pool, i), poolCounter(pool, i)};
  return out;
}

// The early return ensures that a container is counted as partial once, when the flag is first
// set.
void markPartial(NeuralNet* net, Neuron* n) {
  if (n->checkFlags(NeuronPartialContainer)) return;
  mark(n, NeuronPartialContainer | NeuronChanged);
  net->countPartialOnly();
}

// Takes `amount` off the owner's parents entries that point to `target`.
void takeFromParents(Neuron* owner, Neuron* target, uint64_t amount) {
  owner->ensurePoolsInMemory();
  DendriformPool& pool = *owner->mutableParentsPool();
  for (uint64_t i = 0; i < pool.count && amount > 0;) {
    if (poolNeuron(pool, i) != target) {
      ++i;
      continue;
    }
    // The amount can be spread over several entries, since one counter cannot exceed
    // MaxDendriformCount.
    uint64_t take = std::min<uint64_t>(amount, poolCounter(pool, i));
    amount -= take;
    uint32_t before = pool.count;
    if (takeCountFromPoolEntry(owner, pool, i, take)) break;
    // When an entry was removed, the next one has moved into position i, so the index advances
    // only if the count is unchanged.
    if (pool.count == before) ++i;
  }
}

// The best match found so far: length entries starting at p in the container being split equal
// those starting at q in t. whole means that the match covers all of t's children, and t may be
// the split container itself.
struct Stretch {
  uint64_t length = 0;
  Neuron* t = nullptr;
  uint64_t q = 0;
  uint64_t p = 0;
  bool whole = false;
  bool found = false;
};

uint64_t firstIndexOf(const std::vector<Entry>& e, Neuron* x) {
  for (uint64_t j = 0; j < e.size(); ++j)
    if (e[j].neuron == x) return j;
  // The size means "not found" and makes the callers' loops end at once.
  return e.size();
}

uint64_t equalRun(const std::vector<Entry>& a, uint64_t i, const std::vector<Entry>& b, uint64_t j, uint64_t most) {
  uint64_t length = 0;
  while (length < most && i + length < a.size() && j + length < b.size() && a[i + length] == b[j + length]) ++length;
  return length;
}

}  // namespace

// Lowers an entry's counter, or removes the entry when count uses it up. A link belongs to the
// entry and not to its repeats, so the neuron it points to loses an incoming link only on removal.
// Answers true if that was the pool's last entry.
bool takeCountFromPoolEntry(Neuron* owner, DendriformPool& pool, uint64_t index, uint64_t count) {
  mark(owner, NeuronDendriformsChanged);
  uint16_t counter = poolCounter(pool, index);
  if (counter > count) {
    setPoolCounter(pool, index, uint16_t(counter - count));
    return false;
  }
  Neuron* gone = poolNeuron(pool, index);
  bool emptied = pool.count == 1;
  removePoolEntry(pool, index);
  mark(gone, NeuronChanged);
  gone->removeIncomingLink();
  return emptied;
}

// Joins neighbouring entries of the same neuron: A with 3 followed by A with 2 becomes A with 5.
// If the sum would pass MaxDendriformCount, the first is filled up and the second keeps the rest.
void mergeAdjacentChildEntries(Neuron* c) {
  c->ensurePoolsInMemory();
  DendriformPool& pool = *c->mutableChildrenPool();
  for (uint64_t i = 0; i + 1 < pool.count; ++i) {
    Neuron* n = poolNeuron(pool, i);
    while (i + 1 < pool.count && poolNeuron(pool, i + 1) == n && poolCounter(pool, i) < MaxDendriformCount) {
      uint64_t room = MaxDendriformCount - poolCounter(pool, i);
      uint64_t give = std::min<uint64_t>(room, poolCounter(pool, i + 1));
      setPoolCounter(pool, i, uint16_t(poolCounter(pool, i) + give));
      if (give == poolCounter(pool, i + 1)) {
        removePoolEntry(pool, i + 1);
        mark(c, NeuronDendriformsChanged);
        mark(n, NeuronChanged);
        // Two entries have become one, so one of the two links has to go.
        n->removeIncomingLink();
      } else {
        setPoolCounter(pool, i + 1, uint16_t(poolCounter(pool, i + 1) - give));
        break;
      }
    }
  }
}

// Replaces the entries q to q + length - 1 of t by a single entry for s and settles the parents
// side of both the members and s. The caller must make sure that the run equals s's children, as
// it is not checked here. With merge off, the other positions in t stay predictable for a second
// replacement.
void replaceRunBySubContainer(Neuron* t, Neuron* s, uint64_t q, uint64_t length, bool merge) {
  Ref<Neuron> keep(t);
  t->ensurePoolsInMemory();
  DendriformPool& pool = *t->mutableChildrenPool();
  // Clearing and adding need separate passes, because a neuron can occur several times in the run:
  // A with 2, B, A with 1 must add up to 3 for A.
  for (uint64_t i = q; i < q + length; ++i) poolNeuron(pool, i)->temporary.creation = {0, false};
  for (uint64_t i = q; i < q + length; ++i) poolNeuron(pool, i)->temporary.creation.counter += poolCounter(pool, i);
  std::vector<Neuron*> members;
  for (uint64_t i = q; i < q + length; ++i) members.push_back(poolNeuron(pool, i));
  // The entries go first (so that nothing reaches 0 incoming links while it
  // is still listed), then the links on the members' side.
  std::memmove(pool.head + (q + 1) * DendriformEntrySize, pool.head + (q + length) * DendriformEntrySize,
               (uint64_t(pool.count) - q - length) * DendriformEntrySize);
  // The run shrinks to one entry. With 5 entries, q = 1 and length 3, the last one moves from
  // index 4 to 2 and 3 remain.
  pool.count -= uint32_t(length - 1);
  setPoolEntry(pool, q, s, 1);
  writePoolTerminator(pool);
  s->addIncomingLink();
  mark(s, NeuronChanged);
  std::vector<Ref<Neuron>> held;  // members stay alive until their links are settled
  for (Neuron* d : members) held.emplace_back(d);
  for (Neuron* d : members) {
    // Parents entries are reduced once per distinct neuron by its summed counter, while the
    // incoming link below is removed once for every entry in the run.
    if (!d->temporary.creation.connected) {
      takeFromParents(d, t, d->temporary.creation.counter);
      d->temporary.creation.connected = true;
    }
    mark(d, NeuronChanged);
    d->removeIncomingLink();
  }
  s->ensurePoolsInMemory();
  DendriformPool& parents = *s->mutableParentsPool();
  bool added = false;
  for (uint64_t i = 0; i < parents.count && !added; ++i)
    if (poolNeuron(parents, i) == t && poolCounter(parents, i) < MaxDendriformCount) {
      setPoolCounter(parents, i, uint16_t(poolCounter(parents, i) + 1));
      added = true;
    }
  if (!added) addParentEntries(s, t, 1);
  mark(s, NeuronDendriformsChanged);
  // s may now stand next to another entry for s, which can be joined with it.
  if (merge) mergeAdjacentChildEntries(t);
  mark(t, NeuronDendriformsChanged);
}

namespace {
void freeChildren(Neuron* d) {
  DendriformPool& pool = *d->mutableChildrenPool();
  // The shared empty pool is not a heap block of this neuron and must not be freed.
  if (pool.head != sharedEmptyPool()) std::free(pool.head);
  pool = DendriformPool{const_cast<uint8_t*>(sharedEmptyPool()), 0, 0};
}
}  // namespace

// Takes all children from d and undoes both sides of each link. Child containers left without a
// parent are dissolved in turn.
void dissolveContainerChildren(Neuron* d) {
  d->ensurePoolsInMemory();
  if (d->childrenPool()->count == 0) {
    freeChildren(d);
    return;
  }
  // Removing d from its children's parents pools takes incoming links away from d, so it is held
  // until the end.
  Ref<Neuron> keep(d);
  std::vector<Entry> entries = entriesOf(d);
  for (const Entry& e : entries) e.neuron->temporary.creation = {0, false};
  for (const Entry& e : entries) e.neuron->temporary.creation.counter += e.counter;
  for (const Entry& e : entries) {
    if (e.neuron->temporary.creation.connected) continue;
    e.neuron->temporary.creation.connected = true;
    takeFromParents(e.neuron, d, e.neuron->temporary.creation.counter);
  }
  // The children pool is emptied before the links go, so that a child freed
  // here never finds itself listed.
  freeChildren(d);
  for (const Entry& e : entries) {
    Neuron* child = e.neuron;
    mark(child, NeuronChanged);
    // Asked before the link is removed, because removing the last one can free the child, which
    // must not be touched afterwards.
    bool last = child->numberOfIncomingDendriforms() == 1;
    if (!last) {
      child->removeIncomingLink();
      // Such a container is still linked from its own children's parents pools, so it would not go
      // away by itself.
      if (!child->atomic() && child->isContainer() && child->numberOfParents() == 0) dissolveContainerChildren(child);
    } else {
      child->removeIncomingLink();
    }
  }
  mark(d, NeuronDendriformsChanged);
}

// Repeatedly finds the longest stretch of c's children that also occurs in another container or a
// second time in c, and replaces it by one child. Each round starts from a fresh copy of the
// children and ends the loop when no stretch of at least w entries is found.
void NeuralNet::splitContainer(Neuron* c, bool dreaming, DreamingHandler handler, void* context) {
  if (!c->checkFlags(NeuronContainer) || c->checkFlags(NeuronNoSplit)) return;
  if (dreaming && c->checkFlags(NeuronDreamDone)) return;
  const bool seen = c->checkFlags(NeuronDreamSeen);
  // In a dreaming pass, a container seen before is compared only with containers that are not done
  // yet.
  auto isSource = [&](Neuron* p) {
    if (!p->checkFlags(NeuronContainer) || p->checkFlags(NeuronNoSplit)) return false;
    return !(dreaming && seen && p->checkFlags(NeuronDreamDone));
  };
  const uint64_t mode = splitMode();
  bool refused = false;
  Ref<Neuron> keep(c);
  for (;;) {
    std::vector<Entry> e = entriesOf(c);
    const uint64_t n = e.size();
    if (n < minSplitLen_) break;
    if (handler && !handler(c, context, nullptr)) {
      refused = true;
      break;
    }
    // The shortest stretch worth replacing grows with the container: a minimum of 2, a factor of
    // 0.25 and 20 children would give 5.
    uint64_t w = std::max<uint64_t>(minSplitLen_, uint64_t(std::trunc(double(dynamicSplitLen_) * double(n))));
    // best starts one below w so that the strict comparisons accept a length of w. need is the
    // smallest container still worth comparing.
    uint64_t best = w - 1, need = w;
    Stretch s;
    auto record = [&](uint64_t length, Neuron* t, uint64_t q, uint64_t p, bool whole) {
      s = {length, t, q, p, whole, true};
      best = length;
    };
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t r = n - i;
      Neuron* x = e[i].neuron;
      x->ensurePoolsInMemory();
      if (!(mode & SplitWholeContainersOnly)) {
        // Two separate copies within c need at least 2 * w entries.
        if (need <= n && 2 * w <= n && i + 1 < n) {
          for (uint64_t j = firstIndexOf(e, x); j + 1 < n && n - j > best; ++j) {
            uint64_t d = i > j ? i - j : j - i;
            if (d < std::max<uint64_t>(best, 1) || !(e[j] == e[i]) || !(e[j + 1] == e[i + 1])) continue;
            // Limiting the run to the distance d keeps the two copies from overlapping: in A B A
            // B, positions 0 and 2 match for 2 entries.
            uint64_t length = equalRun(e, i, e, j, std::min({d, n - j, r}));
            if (length >= 2 && length > best) {
              record(length, c, j, i, false);
              need = length;
              if (mode & SplitFirstMatch) break;
            }
          }
        }
        if (!((mode & SplitFirstMatch) && s.found)) {
          std::vector<Neuron*> parents;
          // A container sharing a stretch that starts with x must have x as a child, so x's
          // parents are the only candidates.
          for (uint64_t k = 0; k < x->parentsPool()->count; ++k) parents.push_back(poolNeuron(*x->parentsPool(), k));
          for (Neuron* p : parents) {
            if (p == c || !isSource(p) || !p->isPartOfNeuralNet(this)) continue;
            std::vector<Entry> pe = entriesOf(p);
            const uint64_t cp = pe.size();
            if (cp < need) continue;
            bool stop = false;
            // All of p matches. need still equals the length of an earlier partial match, so a
            // whole container of the same length replaces it, and the + 1 then asks for a longer
            // one.
            if (pe[0].neuron == x && cp <= r && equalRun(pe, 0, e, i, cp) == cp) {
              record(cp, p, 0, i, true);
              need = cp + 1;
              // Nothing starting at i can be longer than the r entries left.
              stop = cp == r || (mode & SplitFirstMatch);
            } else if (i + 1 < n) {
              for (uint64_t k = firstIndexOf(pe, x); k + 1 < cp && cp - k > best; ++k) {
                if (!(pe[k] == e[i]) || !(pe[k + 1] == e[i + 1])) continue;
                uint64_t length = equalRun(pe, k, e, i, std::min(cp - k, r));
                if (length > best) {
                  record(length, p, k, i, false);
                  need = length;
                  if (mode & SplitFirstMatch) {
                    stop = true;
                    break;
                  }
                }
              }
            }
            if (stop || r <= best || ((mode & SplitFirstMatch) && best >= w)) break;
          }
        }
      } else {
        std::vector<Neuron*> parents;
        for (uint64_t k = 0; k < x->parentsPool()->count; ++k) parents.push_back(poolNeuron(*x->parentsPool(), k));
        for (Neuron* p : parents) {
          if (p == c || !isSource(p) || !p->isPartOfNeuralNet(this)) continue;
          std::vector<Entry> pe = entriesOf(p);
          const uint64_t cp = pe.size();
          if (cp < need || cp > r || equalRun(pe, 0, e, i, cp) != cp) continue;
          record(cp, p, 0, i, true);
          need = cp + 1;
          if (cp == r || (mode & SplitFirstMatch)) break;
        }
      }
      if (mode & SplitFirstPositionOnly) break;
      const uint64_t next = r - 1;
      // Goes on only while a later start has enough entries left. With n = 6, w = 3 and nothing
      // found, starts 0 to 3 are tried. Once a match exists, equal length still counts, since a
      // whole container may replace a partial one.
      if (!((!s.found && next >= w) || (s.found && next >= best && !(mode & SplitFirstMatch)))) break;
    }
    if (!s.found || s.length < w) break;
    // Replace the stretch.
    if (s.whole) {
      if (s.length < n) {
        markPartial(this, s.t);
        replaceRunBySubContainer(c, s.t, s.p, s.length, true);
      } else {
        // The other container equals all of c, so c ends up with it as its single child and
        // nothing is left to merge.
        replaceRunBySubContainer(c, s.t, 0, n, false);
      }
    } else if (s.length == n && s.t != c) {
      // All of c occurs inside the longer s.t, so c itself serves as the part and no new container
      // is needed.
      markPartial(this, c);
      replaceRunBySubContainer(s.t, c, s.q, s.length, true);
      break;  // c is now a part of s.t, whole
    } else {
      std::vector<Neuron*> neurons;
      std::vector<uint16_t> counters;
      for (uint64_t k = s.p; k < s.p + s.length; ++k) neurons.push_back(e[k].neuron), counters.push_back(e[k].counter);
      Ref<Neuron> sub(lookupContainerWithChildren(this, neurons.data(), counters.data(), neurons.size(),
                                                  ContainerSearchExact | ContainerSearchPartials | ContainerSearchLeaves));
      if (!sub) {
        sub = createContainerWithChildren(this, nullptr, neurons.data(), counters.data(), neurons.size(),
                                          ContextLinkChildren | ContextLinkParents);
        if (!sub) break;
        // Only containers created here get the split flag, which joinContainersWithHandler looks
        // for. One found by the lookup is reused without it and is not folded back on that
        // account.
        mark(sub.get(), NeuronSplitContainer | NeuronChanged);
        countSplittedContainer();
      }
      uint64_t p = s.p;
      // If both copies lie in c, merging waits for the second replacement, because it would shift
      // positions.
      replaceRunBySubContainer(s.t, sub.get(), s.q, s.length, s.t != c);
      // The first replacement shortened c ahead of p: with q = 0, p = 4 and length 3, the second
      // copy now starts at 2.
      if (s.t == c && s.q < p) p = p - s.length + 1;
      markPartial(this, sub.get());
      replaceRunBySubContainer(c, sub.get(), p, s.length, true);
    }
  }
  // A refusal by the handler leaves the flags alone, so a later dreaming pass can continue with c.
  if (dreaming && !refused && !(c->checkFlags(NeuronDreamSeen) && c->checkFlags(NeuronDreamDone)))
    mark(c, NeuronDreamSeen | NeuronDreamDone | NeuronChanged);
}

// Runs a dreaming split over the net's containers. When the handler sets restart, the scan begins
// again at the first neuron; containers marked done return early, so their work is not repeated.
void NeuralNet::splitContainersWithHandler(DreamingHandler handler, void* context) {
  bool restart = false;
  do {
    restart = false;
    for (Neuron* n = firstMetaNeuron(); n;) {
      // Fetched before the split, which changes n and its links.
      Neuron* next = n->nextNeuron();
      if (!n->atomic() && n->checkFlags(NeuronContainer) && n->numberOfChildren() > minSplitLen_) {
        bool go = !handler || handler(n, context, &restart);
        if (restart) break;
        if (go) splitContainer(n, true, handler, context);
      }
      n = next;
    }
  } while (handler && restart);
}

// Reverses splits that no longer pay off: a split container used at most once gives its children
// back to its parent. A change ends the scan and starts a new one, as the list and the pools may
// have changed under it.
void NeuralNet::joinContainersWithHandler(DreamingHandler handler, void* context) {
  std::vector<Neuron*> skipped;  // candidates whose one parent does not list them
  bool again = true;
  while (again && numberOfSplittedContainers_ != 0) {
    again = false;
    bool restart = false;
    for (Neuron* n = firstMetaNeuron(); n; n = n->nextNeuron()) {
      if (!n->checkFlags(NeuronSplitContainer) ||
          std::find(skipped.begin(), skipped.end(), n) != skipped.end())
        continue;
      n->ensurePoolsInMemory();
      const DendriformPool& parents = *n->parentsPool();
      uint64_t uses = 0;
      // Repeats count as uses, so a single parent that lists n twice in a row keeps it.
      for (uint64_t i = 0; i < parents.count; ++i) uses += poolCounter(parents, i);
      if (parents.count > 1 || uses > 1) continue;
      if (handler) {
        bool go = handler(n, context, &restart);
        if (restart) {
          again = true;
          break;
        }
        if (!go) continue;
      }
      Ref<Neuron> keep(n);
      if (parents.count == 1) {
        Neuron* p = poolNeuron(parents, 0);
        uint64_t k = NotFound;
        uint16_t c = 0;
        if (!p->atomic() && p->isContainer()) {
          p->ensurePoolsInMemory();
          for (uint64_t i = 0; i < p->childrenPool()->count && k == NotFound; ++i)
            if (poolNeuron(*p->childrenPool(), i) == n) k = i, c = poolCounter(*p->childrenPool(), i);
        }
        if (k == NotFound) {
          // Dissolving it would lose its children from the sequence.
          skipped.push_back(n);
          continue;
        }
        Ref<Neuron> holdParent(p);
        // Both directions of the link between n and p are removed before the children move in, so
        // that n's position k becomes free.
        takeFromParents(n, p, c);
        takeCountFromPoolEntry(p, *p->mutableChildrenPool(), k, c);
        std::vector<Entry> entries = entriesOf(n);
        // Inserting at k + i keeps the sequence: X, n, Y with n holding A, B becomes X, A, B, Y.
        for (uint64_t i = 0; i < entries.size(); ++i) p->insertChildInContainer(entries[i].neuron, k + i, entries[i].counter);
        mergeAdjacentChildEntries(p);
        // n lets go of its children only after p has taken them.
        dissolveContainerChildren(n);
        again = true;
        break;
      }
      // Without a parent there is nothing to give the children to. The test for remaining children
      // keeps an already emptied container from causing another scan.
      if (n->numberOfChildren() > 0) {
        dissolveContainerChildren(n);
        again = true;
        break;
      }
    }
  }
}

}  // namespace orvix::engine

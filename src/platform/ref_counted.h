// Intrusive reference counting for the objects of the index engine.
//
// Neurons, nets and the values they carry make their reference counts
// observable (a linked neuron holds a reference to itself, a net may keep the
// neurons of a type alive), so they derive from RefCounted and are passed
// around as raw pointers ("not retained for the caller") or as Ref<T>
// ("autoreleased": the handle owns one reference and drops it when it goes).
//
//   Ref<Neuron> n = Ref<Neuron>::adopt(new Neuron(...));   // count 1, owned by n
//   Neuron* raw = n.get();                                  // borrowed
//   Ref<Neuron> other(raw);                                 // retains: count 2
//
// A new object starts with a count of 1 that belongs to whoever called new;
// Ref<T>::adopt takes that reference over. release() deletes the object when
// the count drops to 0, through the virtual destructor, unless the class
// overrides willDeallocate() to refuse (for objects that must outlive their
// last reference, such as a neuron that still has links).
//
// Thread-safety: the count is not atomic. Engine objects belong to one brain,
// and a brain is used by one thread at a time under its lock.
#pragma once

#include <cstdint>
#include <utility>

namespace orvix {

class RefCounted {
 public:
  RefCounted() = default;
  RefCounted(const RefCounted&) = delete;
  RefCounted& operator=(const RefCounted&) = delete;

  void retain() { ++refCount_; }
  // Drops one reference; deletes the object when none is left and
  // willDeallocate() agrees.
  void release() {
    if (--refCount_ == 0 && willDeallocate()) delete this;
  }
  uint32_t retainCount() const { return refCount_; }

 protected:
  virtual ~RefCounted() = default;
  // Called when the last reference goes. Returning false keeps the object
  // alive (its count stays 0); the class is then responsible for it.
  virtual bool willDeallocate() { return true; }

 private:
  uint32_t refCount_ = 1;
};

template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Retains p (when not null).
  explicit Ref(T* p) : ptr_(p) {
    if (ptr_) ptr_->retain();
  }
  // Takes over the reference that the caller owns (e.g. of a new object).
  static Ref adopt(T* p) {
    Ref r;
    r.ptr_ = p;
    return r;
  }
  Ref(const Ref& other) : Ref(other.ptr_) {}
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  template <typename U>
  Ref(const Ref<U>& other) : Ref(static_cast<T*>(other.get())) {}
  template <typename U>
  Ref(Ref<U>&& other) noexcept : ptr_(other.leak()) {}
  ~Ref() {
    if (ptr_) ptr_->release();
  }
  Ref& operator=(Ref other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  // Gives up ownership without releasing; the caller now owns the reference.
  T* leak() { return std::exchange(ptr_, nullptr); }
  void reset() { *this = Ref(); }

  friend bool operator==(const Ref& a, const Ref& b) { return a.ptr_ == b.ptr_; }
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

}  // namespace orvix

#pragma once
// Handles to immutable values shared between window sets: `Shared<T>`, one value behind an
// atomic reference count, and `SharedList<T>`, an immutable list with copy on write.
//
// Thread safety: a handle behaves like std::shared_ptr. Distinct handles to the same value may be
// copied, read and dropped on different threads at once; one handle object is not synchronised.
// The value behind a handle is only ever written through get_mut() or make_mut(), which first make
// sure that this handle is its only holder; a value that another handle can see is never written.
//
// The count is our own rather than std::shared_ptr's because the uniqueness test must be an
// acquire load: a holder that was just dropped on another thread may have been reading the value
// until its release decrement, and the writer must see those reads as finished.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include "util/debug.h"

namespace drovik::types::windowset {

template <class T>
class Shared {
 public:
  Shared() = default;

  template <class... Args>
  static Shared make(Args&&... args) {
    return Shared(new Block(std::forward<Args>(args)...));
  }

  Shared(const Shared& other) : block_(other.block_) {
    if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  Shared(Shared&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Shared& operator=(Shared other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~Shared() { reset(); }

  void reset() {
    Block* block = std::exchange(block_, nullptr);
    if (block != nullptr && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
  }

  explicit operator bool() const { return block_ != nullptr; }
  const T* get() const { return block_ != nullptr ? &block_->value : nullptr; }
  const T& operator*() const { return block_->value; }
  const T* operator->() const { return &block_->value; }

  // This handle is the value's only holder.
  bool unique() const { return block_ != nullptr && block_->refs.load(std::memory_order_acquire) == 1; }
  // Write access when unique(), else null.
  T* get_mut() { return unique() ? &block_->value : nullptr; }

  // Both handles hold the same value (not merely equal ones).
  bool same(const Shared& other) const { return block_ == other.block_; }

 private:
  struct Block {
    template <class... Args>
    explicit Block(Args&&... args) : value(std::forward<Args>(args)...) {}
    std::atomic<std::size_t> refs{1};
    T value;
  };

  explicit Shared(Block* block) : block_(block) {}

  Block* block_ = nullptr;
};

// Diagnostic form: Some(value) or None.
template <class T>
void debug_fmt(util::DebugWriter& w, const Shared<T>& v) {
  if (v) w.debug_tuple("Some").field(*v).finish();
  else w.raw("None");
}

// An immutable list held through a Shared handle. Copying the list copies the handle; make_mut()
// copies the elements (a shallow copy: lists inside them stay shared) only while another handle
// holds them. An empty list may hold no storage at all.
template <class T>
class SharedList {
 public:
  SharedList() = default;
  // Implicit: a list is its items.
  SharedList(std::vector<T> items) {
    if (!items.empty()) items_ = Shared<std::vector<T>>::make(std::move(items));
  }
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  std::size_t size() const { return items_ ? items_->size() : 0; }
  bool empty() const { return size() == 0; }
  const T* begin() const { return items_ ? items_->data() : nullptr; }
  const T* end() const { return begin() + size(); }
  const T& operator[](std::size_t i) const { return (*items_)[i]; }
  const T& front() const { return items_->front(); }
  const T& back() const { return items_->back(); }

  // The elements for writing: copied first when another handle holds them.
  std::vector<T>& make_mut() {
    if (!items_) items_ = Shared<std::vector<T>>::make();
    else if (!items_.unique()) items_ = Shared<std::vector<T>>::make(*items_);
    return *items_.get_mut();
  }

  // Both lists are the same storage (an empty list without storage shares nothing).
  bool shares_storage(const SharedList& other) const { return items_ && items_.same(other.items_); }

  friend bool operator==(const SharedList& a, const SharedList& b) {
    return a.items_.same(b.items_) || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  Shared<std::vector<T>> items_;
};

// Diagnostic form: [a, b].
template <class T>
void debug_fmt(util::DebugWriter& w, const SharedList<T>& list) {
  w.debug_list().entries(list).finish();
}

}  // namespace drovik::types::windowset

#pragma once
// Double-buffered message stores and the cursors that read them.
//
// Every message gets a sequence number. Writes go to the current buffer; once per frame the
// world swaps the buffers, dropping the older one, so a message stays readable in the frame it
// was written and the next. A reader is a cursor (the next sequence number it wants): it reads
// in arrival order, may stop early, and skips what was dropped before it looked.

#include <cstdint>
#include <cstddef>
#include <deque>
#include <iterator>
#include <utility>

namespace drovik::world {

class MessageStoreBase {
 public:
  virtual ~MessageStoreBase() = default;
  virtual void swap_buffers() = 0;
};

template <class M>
class MessageStore final : public MessageStoreBase {
 public:
  void write(M message) { current_.push_back(std::move(message)); }

  // The older buffer goes, the current one becomes the older; nothing is copied.
  void swap_buffers() override {
    std::swap(previous_, current_);
    current_.clear();
    previous_start_ = current_start_;
    current_start_ = previous_start_ + previous_.size();
  }

  // Sequence number of the oldest message still held, and one past the newest.
  std::uint64_t first_seq() const { return previous_start_; }
  std::uint64_t end_seq() const { return current_start_ + current_.size(); }

  // The message with that sequence number; first_seq() <= seq < end_seq().
  // Deques keep references valid while messages are appended.
  const M& at(std::uint64_t seq) const {
    return seq < current_start_ ? previous_[seq - previous_start_] : current_[seq - current_start_];
  }

 private:
  std::deque<M> previous_;
  std::deque<M> current_;
  std::uint64_t previous_start_ = 0;
  std::uint64_t current_start_ = 0;
};

// Reads a store through a cursor owned by someone else (a system's state).
template <class M>
class MessageCursor {
 public:
  MessageCursor(const MessageStore<M>& store, std::uint64_t& next) : store_(&store), next_(&next) {}

  // The next unread message, or nullptr when all are read; the cursor moves past it.
  const M* next() {
    skip_dropped();
    if (*next_ >= store_->end_seq()) return nullptr;
    return &store_->at((*next_)++);
  }

  // How many messages are still unread.
  std::uint64_t unread() const {
    const std::uint64_t from = *next_ < store_->first_seq() ? store_->first_seq() : *next_;
    return from < store_->end_seq() ? store_->end_seq() - from : 0;
  }

  // Marks every message read.
  void clear() { *next_ = store_->end_seq(); }

  // The unread messages in order. A message counts as read once it has been looked at, so a
  // loop that breaks after handling one leaves the rest for the next run.
  class iterator {
   public:
    using value_type = M;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(MessageCursor* cursor) : cursor_(cursor) { pos_ = cursor->start(); }
    const M& operator*() const {
      if (*cursor_->next_ <= pos_) *cursor_->next_ = pos_ + 1;
      return cursor_->store_->at(pos_);
    }
    const M* operator->() const { return &**this; }
    iterator& operator++() {
      ++pos_;
      return *this;
    }
    void operator++(int) { ++pos_; }
    bool operator==(std::default_sentinel_t) const { return pos_ >= cursor_->store_->end_seq(); }

   private:
    MessageCursor* cursor_ = nullptr;
    std::uint64_t pos_ = 0;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  void skip_dropped() {
    if (*next_ < store_->first_seq()) *next_ = store_->first_seq();
  }
  std::uint64_t start() {
    skip_dropped();
    return *next_;
  }

  const MessageStore<M>* store_;
  std::uint64_t* next_;
};

}  // namespace drovik::world

#pragma once
// A one-shot reply channel: one sender that sends at most one value. Its receiver is an ordinary
// Receiver (util/channel.h): it gets the value, or Closed when the sender was dropped unsent.

#include <expected>
#include <utility>

#include "util/channel.h"

namespace drovik::util {

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(detail::SenderRef<T> ref) : ref_(std::move(ref)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;

  // Sends the one value and gives up the sender. Closed when the receiver is gone (or the
  // sender was already used).
  std::expected<void, SendError> send(T value) && {
    detail::SenderRef<T> ref = std::move(ref_);
    return ref.push(value);
  }

 private:
  detail::SenderRef<T> ref_;
};

template <class T>
std::pair<OneshotSender<T>, Receiver<T>> oneshot(std::shared_ptr<Notifier> notifier = nullptr) {
  return detail::open_channel<OneshotSender, T>(1, std::move(notifier));
}

}  // namespace drovik::util

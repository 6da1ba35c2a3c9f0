#pragma once
// What an event source's start operation hands its owner: the source's handler in a heap box
// (the OS keeps the handler's address, so the box never moves) and a one-shot closure that
// unregisters the handler from the OS and frees it. Dropping the guard runs the closure; a
// guard without one simply frees the handler.

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace drovik::platform {

template <class T>
class Guard {
 public:
  using Unregister = std::move_only_function<void(std::unique_ptr<T>)>;

  Guard() = default;
  Guard(std::unique_ptr<T> handler, Unregister unregister)
      : handler_(std::move(handler)), unregister_(std::move(unregister)) {}
  // A handler that nothing needs to unregister.
  template <class U>
    requires std::convertible_to<U*, T*>
  Guard(std::unique_ptr<U> handler) : handler_(std::move(handler)) {}
  // A guard of a derived handler, seen through its base; the closure still gets the handler
  // as the type it was made for.
  template <class U>
    requires(std::convertible_to<U*, T*> && !std::same_as<U, T>)
  Guard(Guard<U>&& other) {
    std::unique_ptr<U> handler = std::move(other.handler_);
    typename Guard<U>::Unregister unregister = std::move(other.unregister_);
    if (unregister) {
      unregister_ = [unregister = std::move(unregister)](std::unique_ptr<T> base) mutable {
        unregister(std::unique_ptr<U>(static_cast<U*>(base.release())));
      };
    }
    handler_ = std::move(handler);
  }

  Guard(Guard&& other) noexcept = default;
  Guard& operator=(Guard&& other) noexcept {
    if (this != &other) {
      reset();
      handler_ = std::move(other.handler_);
      unregister_ = std::move(other.unregister_);
    }
    return *this;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { reset(); }

  T* get() const { return handler_.get(); }
  T* operator->() const { return handler_.get(); }
  T& operator*() const { return *handler_; }
  explicit operator bool() const { return handler_ != nullptr; }

  // Unregisters and frees the handler now; the guard is empty afterwards.
  void reset() {
    std::unique_ptr<T> handler = std::move(handler_);
    Unregister unregister = std::move(unregister_);
    unregister_ = nullptr;
    if (handler && unregister) unregister(std::move(handler));
  }

 private:
  template <class>
  friend class Guard;

  std::unique_ptr<T> handler_;
  Unregister unregister_;
};

}  // namespace drovik::platform

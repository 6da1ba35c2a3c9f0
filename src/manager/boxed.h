#pragma once
// How the world holds an OS interface object: owned, never null, dropped with its holder. Read
// access to the holder gives the object's const operations, write access all of them.

#include <cassert>
#include <memory>
#include <utility>

namespace drovik::manager {

template <class Api>
class Boxed {
 public:
  explicit Boxed(std::unique_ptr<Api> api) : api_(std::move(api)) { assert(api_ != nullptr); }

  const Api& operator*() const { return *api_; }
  Api& operator*() { return *api_; }
  const Api* operator->() const { return api_.get(); }
  Api* operator->() { return api_.get(); }

 private:
  std::unique_ptr<Api> api_;
};

}  // namespace drovik::manager

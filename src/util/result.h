#pragma once
// std::expected::transform for g++ 12, whose <expected> has no monadic operations yet.

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

namespace drovik::util {

// The value passed through `f`, or the error unchanged.
template <class T, class E, class F>
auto map_value(std::expected<T, E> result, F&& f) -> std::expected<std::invoke_result_t<F, T>, E> {
  if (!result) return std::unexpected(std::move(result.error()));
  return std::invoke(std::forward<F>(f), std::move(*result));
}

}  // namespace drovik::util

#pragma once
// The result of a registry operation: its value, or the error text the
// caller publishes or answers a command with. The registries report every
// failure this way (a failed write, a refused request, a file that cannot
// be loaded) and throw nothing of their own; only running out of memory
// escapes as std::bad_alloc.
#include <string>
#include <utility>
#include <variant>

namespace futulink {

struct FutuError {
  std::string text;
};

template <class T>
class [[nodiscard]] FutuResult {
 public:
  FutuResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  FutuResult(FutuError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Only when ok().
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  // Only when !ok().
  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, FutuError> state_;
};

// Success without a value.
struct Done {
  bool operator==(const Done&) const = default;
};

}  // namespace futulink

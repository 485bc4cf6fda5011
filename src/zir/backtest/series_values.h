#pragma once
// The account's series lists: one value per bar, grown bar after bar or a
// stretch of bars at a time. Room made for a stretch is not cleared first:
// the walk that makes the room writes every value in it (clearing it cost
// about as much as the walk's own stores). Anything else a std::vector
// does, these do; they compare equal to a std::vector<double> of the same
// values.
#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zir {

// std::allocator, but an element made without a value is left
// uninitialised (as `new T` leaves it) instead of value-initialised.
template <class T>
struct UnclearedRoom : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnclearedRoom<U>;
  };
  UnclearedRoom() noexcept = default;
  template <class U>
  UnclearedRoom(const UnclearedRoom<U>&) noexcept {}

  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

using SeriesValues = std::vector<double, UnclearedRoom<double>>;

inline bool operator==(const SeriesValues& a, const std::vector<double>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace zir

#pragma once
// A handle on an owner's object that keeps no count: copying or dropping it
// writes nothing, so threads that all hold one do not pass a shared count's
// cache line between their cores. Only for a holder that outlives every
// handle made from it (a store shared by runs that all end before it does).
#include <memory>

namespace quenlor {

template <typename T>
std::shared_ptr<T> borrowed(const std::shared_ptr<T>& owner) noexcept {
  return std::shared_ptr<T>(std::shared_ptr<T>(), owner.get());
}

}  // namespace quenlor

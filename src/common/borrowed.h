#pragma once
// A handle on an owner's object that keeps no count: copying or dropping it
// writes nothing, so threads that all hold one do not pass a shared count's
// cache line between their cores. Only for a holder that outlives every
// handle made from it (a store shared by runs that all end before it does).
#include <atomic>
#include <cstdint>
#include <memory>

namespace quenlor {

template <typename T>
std::shared_ptr<T> borrowed(const std::shared_ptr<T>& owner) noexcept {
  return std::shared_ptr<T>(std::shared_ptr<T>(), owner.get());
}

// A lent handle stops being valid when its holder goes, and a new object may
// then take its address. Whatever keeps lent handles beyond their run (a
// cache on a thread that serves one run after another, keyed by an
// address) keeps the count of lendings ended with them and takes them only
// while that count stands: a holder that lends ends its lending (after the
// last run it lent to, before it goes), so that no new object at a lent
// one's address is taken for it.
namespace borrowed_detail {
inline std::atomic<std::uint64_t> lendings_ended{0};
}  // namespace borrowed_detail

inline std::uint64_t lendings_ended() noexcept {
  return borrowed_detail::lendings_ended.load(std::memory_order_acquire);
}
inline void end_lending() noexcept { borrowed_detail::lendings_ended.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace quenlor

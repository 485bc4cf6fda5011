#pragma once
// VersionStamp: a number that names one state of a table, so that a holder
// of pointers into the table can tell cheaply whether they still point where
// a fresh lookup would. Every stamp ever handed out in the process is new
// (one atomic counter): a copied or moved table, whose nodes are other nodes
// or whose meaning changed, never shows a stamp a cache has seen before.
#include <atomic>
#include <cstdint>

namespace zir {

class VersionStamp {
 public:
  VersionStamp() noexcept : value_(next()) {}
  VersionStamp(const VersionStamp&) noexcept : value_(next()) {}
  VersionStamp(VersionStamp&&) noexcept : value_(next()) {}
  VersionStamp& operator=(const VersionStamp&) noexcept {
    renew();
    return *this;
  }
  VersionStamp& operator=(VersionStamp&&) noexcept {
    renew();
    return *this;
  }

  std::uint64_t value() const noexcept { return value_; }
  void renew() noexcept { value_ = next(); }

 private:
  static std::uint64_t next() noexcept {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
  }
  std::uint64_t value_;
};

}  // namespace zir

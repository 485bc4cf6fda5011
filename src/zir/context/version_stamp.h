#pragma once
// VersionStamp: a number that names one state of a table, so that a holder
// of pointers into the table can tell cheaply whether they still point where
// a fresh lookup would. Every stamp ever handed out in the process is new
// (one atomic counter): a copied or moved table, whose nodes are other nodes
// or whose meaning changed, never shows a stamp a cache has seen before.
// Stamps are only ever compared for equality: each thread takes them from a
// block of its own, a block from the counter at a time, so that threads
// making contexts side by side (the workers of an optimisation, a context
// each combination) do not all write the counter's cache line.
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
  static constexpr std::uint64_t kBlock = 1024;
  static std::uint64_t next() noexcept {
    static std::atomic<std::uint64_t> counter{1};
    thread_local std::uint64_t next_in_block = 0, block_end = 0;
    if (next_in_block == block_end) {
      next_in_block = counter.fetch_add(kBlock, std::memory_order_relaxed);
      block_end = next_in_block + kBlock;
    }
    return next_in_block++;
  }
  std::uint64_t value_;
};

}  // namespace zir

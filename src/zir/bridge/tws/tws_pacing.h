#pragma once
// The client-side pacing of historical requests, one per provider, shared
// by every thread that fetches history for it. A request is admitted only
// while fewer than 45 admitted requests are outstanding, fewer than 55 were
// admitted in the last 600 s and fewer than 5 of its contract key in the
// last 2 s (ages in whole seconds). Admissions keep counting in the windows
// after they are released; only the outstanding count falls.
//
// An admission is a PacingGrant: releasing it lowers the outstanding count
// once, on whatever path the request ends (its destructor releases what was
// not released), so a request that fails or throws never shrinks the
// budget for good. Never sleeps, never fails.

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zir {

class HistPacing {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  static constexpr std::size_t kMaxInFlight = 45;
  static constexpr std::size_t kMaxPerWindow = 55;
  static constexpr std::size_t kMaxPerContract = 5;
  static constexpr std::chrono::seconds kWindow{600};
  static constexpr std::chrono::seconds kContractWindow{2};

  // Admits (and records) the request or refuses it (recording nothing).
  bool try_acquire(std::string_view key, Instant now);
  // One admitted request ended; never below zero.
  void release() noexcept;

  std::size_t in_flight() const noexcept { return in_flight_; }

 private:
  std::deque<Instant> window_;
  std::unordered_map<std::string, std::deque<Instant>> per_contract_;
  std::size_t in_flight_ = 0;
};

// A provider's pacing behind its mutex.
class SharedHistPacing;

// One admitted request; move-only; released once.
class PacingGrant {
 public:
  PacingGrant(PacingGrant&& other) noexcept;
  PacingGrant& operator=(PacingGrant&& other) noexcept;
  PacingGrant(const PacingGrant&) = delete;
  PacingGrant& operator=(const PacingGrant&) = delete;
  ~PacingGrant() { release(); }

  void release() noexcept;

 private:
  friend class SharedHistPacing;
  explicit PacingGrant(std::shared_ptr<SharedHistPacing> owner) noexcept : owner_(std::move(owner)) {}
  std::shared_ptr<SharedHistPacing> owner_;
};

class SharedHistPacing : public std::enable_shared_from_this<SharedHistPacing> {
 public:
  static std::shared_ptr<SharedHistPacing> create() { return std::shared_ptr<SharedHistPacing>(new SharedHistPacing()); }

  std::optional<PacingGrant> try_acquire(std::string_view key,
                                         HistPacing::Instant now = std::chrono::steady_clock::now());
  std::size_t in_flight() const;

 private:
  friend class PacingGrant;
  SharedHistPacing() = default;
  void release() noexcept;

  mutable std::mutex mutex_;
  HistPacing pacing_;
};

}  // namespace zir

/*
 * Limits request starts by three counts: those in flight, those in a sliding window, and those per
 * contract in its own window. The plain counters sit behind a mutex in the shared class, which
 * hands out a grant; releasing it frees the in-flight place, while the start times stay until they
 * age out.
 */
#include "zir/bridge/tws/tws_pacing.h"

namespace zir {
namespace {

// Age in whole seconds, never negative.
std::chrono::seconds age(HistPacing::Instant now, HistPacing::Instant then) noexcept {
  if (now <= then) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(now - then);
}

}  // namespace

bool HistPacing::try_acquire(std::string_view key, Instant now) {
  while (!window_.empty() && age(now, window_.front()) >= kWindow) window_.pop_front();
  for (auto& [name, starts] : per_contract_) {
    while (!starts.empty() && age(now, starts.front()) >= kContractWindow) starts.pop_front();
  }
  const auto found = per_contract_.find(std::string(key));
  const std::size_t of_key = found == per_contract_.end() ? 0 : found->second.size();
  // All three limits are tested before any is charged, so a refused call uses up nothing.
  if (in_flight_ >= kMaxInFlight || window_.size() >= kMaxPerWindow || of_key >= kMaxPerContract) return false;
  ++in_flight_;
  window_.push_back(now);
  if (found == per_contract_.end()) {
    per_contract_[std::string(key)].push_back(now);
  } else {
    found->second.push_back(now);
  }
  return true;
}

void HistPacing::release() noexcept {
  if (in_flight_ > 0) --in_flight_;
}

PacingGrant::PacingGrant(PacingGrant&& other) noexcept : owner_(std::move(other.owner_)) {}

PacingGrant& PacingGrant::operator=(PacingGrant&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
  }
  return *this;
}

void PacingGrant::release() noexcept {
  // Empty after a move or an earlier release, so one grant gives back one place.
  if (!owner_) return;
  owner_->release();
  owner_.reset();
}

std::optional<PacingGrant> SharedHistPacing::try_acquire(std::string_view key, HistPacing::Instant now) {
  std::lock_guard guard(mutex_);
  if (!pacing_.try_acquire(key, now)) return std::nullopt;
  // The grant shares ownership, so the counters live at least as long as it does.
  return PacingGrant(shared_from_this());
}

std::size_t SharedHistPacing::in_flight() const {
  std::lock_guard guard(mutex_);
  return pacing_.in_flight();
}

void SharedHistPacing::release() noexcept {
  std::lock_guard guard(mutex_);
  pacing_.release();
}

}  // namespace zir

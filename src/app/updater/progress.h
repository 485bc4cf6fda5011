#pragma once
// DownloadProgress: which chunks of a download are reported. With a total
// above 0, at most one report per whole percent (progress = received /
// total x 100, at most 100.0); with a total of 0, only the first chunk
// (0.0); without a total, one report per 1 MiB received (0.0). The count
// of bytes saturates.

#include <cstdint>
#include <optional>
#include <string>

#include "app/updater/updater.h"

namespace quenlor::app {

class DownloadProgress {
 public:
  explicit DownloadProgress(std::string version) : version_(std::move(version)) {}
  // The status to report for this chunk, or nothing.
  std::optional<UpdaterStatusEvent> on_chunk(std::uint64_t length, std::optional<std::uint64_t> total);

  static constexpr std::uint64_t kUnsizedStep = 1u << 20;

 private:
  std::string version_;
  std::uint64_t received_ = 0;
  std::int64_t last_step_ = -1;
  std::uint64_t at_last_report_ = 0;
};

}  // namespace quenlor::app

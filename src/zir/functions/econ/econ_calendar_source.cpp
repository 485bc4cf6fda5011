/*
 * Keeps the process-wide release calendar source behind a mutex and builds the text of calendar
 * failures. The setter replaces the shared pointer and the getter hands out a copy, so a caller
 * that already holds a source keeps it alive while another one is installed.
 */
#include "zir/functions/econ/econ_calendar_source.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace zir {
namespace {

struct InstalledEconSource {
  std::mutex mutex;
  std::shared_ptr<const EconCalendarSource> source;
};

InstalledEconSource& installed_econ_source() {
  static InstalledEconSource installed;
  return installed;
}

}  // namespace

EconCalendarFailure::EconCalendarFailure(Kind kind, std::string series, std::string detail)
    : kind_(kind), series_(std::move(series)), detail_(std::move(detail)) {
  text_ = "release dates for '" + series_ + "' are " + (kind_ == Kind::Malformed ? "malformed" : "unavailable") +
          ": " + detail_;
}

EconCalendarSource::~EconCalendarSource() = default;

void EconCalendarSource::warn(std::string_view message) const {
  // The precision argument bounds the read, because a string_view need not end in a null byte.
  std::fprintf(stderr, "warning: %.*s\n", static_cast<int>(message.size()), message.data());
}

void set_econ_calendar_source(std::shared_ptr<const EconCalendarSource> source) {
  InstalledEconSource& installed = installed_econ_source();
  const std::lock_guard<std::mutex> lock(installed.mutex);
  installed.source = std::move(source);
}

std::shared_ptr<const EconCalendarSource> econ_calendar_source() {
  InstalledEconSource& installed = installed_econ_source();
  const std::lock_guard<std::mutex> lock(installed.mutex);
  return installed.source;
}

}  // namespace zir

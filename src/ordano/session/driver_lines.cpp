#include "ordano/session/driver_lines.h"

#include <nlohmann/json.hpp>

namespace ordano {

DriverCommand read_driver_command(std::string_view line, SubmissionIds& ids) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return BlankLine{};
  const auto parsed = nlohmann::json::parse(line, nullptr, false);
  if (parsed.is_object() && parsed.contains("wait_for")) {
    const auto& kind = parsed["wait_for"];
    const auto timeout = parsed.find("timeout_ms");
    if (!kind.is_string() || (timeout != parsed.end() && !timeout->is_number_unsigned())) {
      return DriverLineFailure{"wait_for: expected {\"wait_for\": KIND, \"timeout_ms\": N}"};
    }
    WaitFor wait{kind.get<std::string>()};
    if (timeout != parsed.end()) {
      const auto ms = timeout->get<std::uint64_t>();
      wait.timeout = ms > static_cast<std::uint64_t>(kMaxWaitFor.count()) ? kMaxWaitFor : std::chrono::milliseconds(ms);
    }
    return wait;
  }
  try {
    return read_driver_line(line, ids);
  } catch (const std::exception& e) {
    return DriverLineFailure{e.what()};
  }
}

void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const auto part = bytes.substr(0, nl);
    if (!skipping_) {
      if (part.size() > max_ - partial_.size()) {
        skipping_ = true;
        partial_.clear();
      } else {
        partial_.append(part);
      }
    }
    if (nl == std::string_view::npos) return;
    ready_.push_back({skipping_, std::move(partial_)});
    partial_.clear();
    skipping_ = false;
    bytes.remove_prefix(nl + 1);
  }
}

void LineSplitter::finish() {
  if (!partial_.empty() || skipping_) ready_.push_back({skipping_, std::move(partial_)});
  partial_.clear();
  skipping_ = false;
}

std::optional<LineSplitter::Line> LineSplitter::next() {
  if (ready_.empty()) return std::nullopt;
  Line line = std::move(ready_.front());
  ready_.pop_front();
  return line;
}

}  // namespace ordano

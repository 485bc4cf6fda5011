// libFuzzer target for the session driver's standard input: bytes cut into
// lines under a small length limit in chunks the first byte chooses, each
// line read as a submission, a wait or a failure. The lines must not depend
// on the chunking, a too-long line must keep none of its bytes, and a
// submission must write text that reads back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/record.h"
#include "ordano/session/driver_lines.h"

namespace {

constexpr std::size_t kLimit = 256;

std::vector<ordano::LineSplitter::Line> split(std::string_view bytes, std::size_t step) {
  ordano::LineSplitter splitter(kLimit);
  for (std::size_t i = 0; i < bytes.size(); i += step) splitter.feed(bytes.substr(i, step));
  splitter.finish();
  std::vector<ordano::LineSplitter::Line> out;
  while (auto line = splitter.next()) out.push_back(std::move(*line));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto whole = split(bytes, bytes.size() + 1);
  const auto chunked = split(bytes, step);
  if (whole.size() != chunked.size()) std::abort();
  ordano::SubmissionIds ids;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (whole[i].too_long != chunked[i].too_long || whole[i].text != chunked[i].text) std::abort();
    if (whole[i].too_long && !whole[i].text.empty()) std::abort();
    if (whole[i].text.size() > kLimit) std::abort();
    auto command = ordano::read_driver_command(whole[i].text, ids);
    if (auto* submission = std::get_if<ordano::Submission>(&command)) {
      const std::string written = quenlor::codec::to_json_text(*submission);
      auto again = ordano::read_driver_command(written, ids);
      auto* back = std::get_if<ordano::Submission>(&again);
      if (!back || quenlor::codec::to_json_text(*back) != written) std::abort();
    } else if (auto* wait = std::get_if<ordano::WaitFor>(&command)) {
      if (wait->timeout.count() < 0 || wait->timeout > ordano::kMaxWaitFor) std::abort();
    }
  }
  return 0;
}

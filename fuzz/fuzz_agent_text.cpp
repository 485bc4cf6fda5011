// libFuzzer target for the agent core's free-text inputs: a reviewer
// model's answer, parsed into a review result that never fails (the whole
// text, its first "{" to its last "}", or prose), and one input line of the
// session driver, read strictly into a submission. The first byte picks
// which; the rest is the text. The JSON text a review result or a
// submission writes must read back, and after one such pass (bytes that are
// not UTF-8 in a prose answer are first written as the escape \ufffd, then
// as the character) write the same text again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "ordano/records/review.h"
#include "ordano/records/submission.h"

namespace {

void check_review(std::string_view text) {
  const ordano::ReviewOutputEvent result = ordano::review_output_from_text(text);
  const std::string written = quenlor::codec::to_json_text(result);
  const std::string again = quenlor::codec::to_json_text(ordano::parse_review_output(written));
  if (quenlor::codec::to_json_text(ordano::parse_review_output(again)) != again) std::abort();
}

void check_driver_line(std::string_view line) {
  ordano::SubmissionIds ids;
  ordano::Submission submission;
  try {
    submission = ordano::read_driver_line(line, ids);
  } catch (const quenlor::codec::CodecError&) {
    return;
  }
  const std::string written = quenlor::codec::to_json_text(submission);
  const std::string again = quenlor::codec::to_json_text(ordano::read_driver_line(written, ids));
  if (quenlor::codec::to_json_text(ordano::read_driver_line(again, ids)) != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    check_review(text);
  } else {
    check_driver_line(text);
  }
  return 0;
}

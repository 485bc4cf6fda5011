#include "ordano/records/submission.h"

#include "common/codec/json_value_codec.h"  // the JSON values an operation holds
#include "common/jsonrpc/line_io.h"

namespace ordano {

std::string_view review_decision_text(const ReviewDecision& decision) noexcept {
  static constexpr std::string_view kNames[] = {"Approved", "ApprovedExecpolicyAmendment", "ApprovedForSession",
                                                "Denied", "Abort"};
  return kNames[decision.value.index()];
}

bool is_approval(const ReviewDecision& decision) noexcept {
  return std::holds_alternative<ReviewDecision::Approved>(decision.value) ||
         std::holds_alternative<ReviewDecision::ApprovedExecpolicyAmendment>(decision.value) ||
         std::holds_alternative<ReviewDecision::ApprovedForSession>(decision.value);
}

void Op::OverrideTurnContext::read_effort_override(quenlor::codec::Content& c,
                                                   std::optional<std::optional<ReasoningEffort>>& out,
                                                   const quenlor::codec::ReadContext& ctx) {
  // Present: null clears the effort, a level sets it.
  quenlor::codec::ValueCodec<std::optional<ReasoningEffort>>::read(c, out.emplace(), ctx);
}

Submission read_driver_line(std::string_view line, SubmissionIds& ids) {
  if (line.size() > kMaxDriverLineBytes) {
    throw quenlor::codec::CodecError(quenlor::codec::ErrorOrigin::Json,
                                     "line of " + std::to_string(line.size()) + " bytes exceeds the limit of " +
                                         std::to_string(kMaxDriverLineBytes) + " bytes");
  }
  DriverLine read = quenlor::codec::read_json_text<DriverLine>(line);
  return Submission{read.id ? std::move(*read.id) : ids.next(), std::move(read.op)};
}

struct DriverInput::State {
  State(int fd, std::size_t max) : reader(fd, max), max_line_bytes(max) {}
  quenlor::jsonrpc::LineReader reader;
  std::size_t max_line_bytes;
  SubmissionIds ids;
  std::string line;
  std::string read_error;
  bool ended = false;
};

DriverInput::DriverInput(int fd, std::size_t max_line_bytes)
    : state_(std::make_unique<State>(fd, max_line_bytes)) {}

DriverInput::~DriverInput() = default;

DriverInput::Next DriverInput::next() {
  using Status = quenlor::jsonrpc::LineReader::Status;
  Next out;
  while (!state_->ended) {
    const Status status = state_->reader.next(state_->line);
    if (status == Status::end || status == Status::failed) {
      if (status == Status::failed) state_->read_error = state_->reader.error();
      state_->ended = true;
      break;
    }
    if (status == Status::oversized) {
      out.kind = Next::Kind::Failure;
      out.failure = "line of " + std::to_string(state_->reader.dropped_length()) + " bytes exceeds the limit of " +
                    std::to_string(state_->max_line_bytes) + " bytes";
      return out;
    }
    if (state_->line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      out.submission = read_driver_line(state_->line, state_->ids);
      out.kind = Next::Kind::Submission;
    } catch (const quenlor::codec::CodecError& error) {
      out.kind = Next::Kind::Failure;
      out.failure = error.message();
    }
    return out;
  }
  out.kind = Next::Kind::End;
  return out;
}

const std::string& DriverInput::read_error() const { return state_->read_error; }

}  // namespace ordano

// What clients ask of a session: operations, approval answers, and the
// session driver's input line, read strictly and one bad line at a time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ordano/records/submission.h"
#include "record_rows.h"

namespace submission_test {

using namespace ordano;
using record_rows::check_rows;
using record_rows::kSame;

std::string all_op_types() {
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < kOpTypes.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append("`").append(kOpTypes[i]).append("`");
  }
  return out;
}

TEST(Op, EveryOperationByItsSnakeCaseName) {
  const std::string launch = "error: unknown variant `launch`, " + all_op_types();
  const std::string camel = "error: unknown variant `UserInput`, " + all_op_types();
  check_rows<Op>({
      {R"({"type":"interrupt","extra":1})", R"({"type":"interrupt"})"},
      {R"({"type":"user_input","items":[{"type":"text","text":"hi"}]})",
       R"({"type":"user_input","items":[{"type":"text","text":"hi"}]})"},
      {R"({"type":"user_turn","items":[],"cwd":"/w","approval_policy":"never","sandbox_policy":{"type":"read-only"},"model":"m","summary":"auto"})",
       R"({"type":"user_turn","items":[],"cwd":"/w","approval_policy":"never","sandbox_policy":{"type":"read-only"},"model":"m","summary":"auto"})"},
      {R"({"type":"user_turn","items":[],"cwd":"/w","approval_policy":"never","sandbox_policy":{"type":"read-only"},"model":"m","effort":"high","summary":"none","final_output_json_schema":{"type":"object"}})",
       R"({"type":"user_turn","items":[],"cwd":"/w","approval_policy":"never","sandbox_policy":{"type":"read-only"},"model":"m","effort":"high","summary":"none","final_output_json_schema":{"type":"object"}})"},
      {R"({"type":"user_turn","items":[],"cwd":"/w","approval_policy":"never","sandbox_policy":{"type":"read-only"},"summary":"auto"})",
       "error: missing field `model`"},
      // The effort of an override: missing keeps, null clears, a level sets.
      {R"({"type":"override_turn_context"})", R"({"type":"override_turn_context"})"},
      {R"({"type":"override_turn_context","effort":null})", R"({"type":"override_turn_context","effort":null})"},
      {R"({"type":"override_turn_context","effort":"low","model":"m2","cwd":"/x"})",
       R"({"type":"override_turn_context","cwd":"/x","model":"m2","effort":"low"})"},
      {R"({"type":"override_turn_context","effort":"max"})",
       "error: unknown variant `max`, expected one of `none`, `minimal`, `low`, `medium`, `high`, `xhigh`"},
      {R"({"type":"exec_approval","id":"t1","decision":"approved"})",
       R"({"type":"exec_approval","id":"t1","decision":"approved"})"},
      {R"({"type":"patch_approval","id":"t1","decision":{"denied":null}})",
       R"({"type":"patch_approval","id":"t1","decision":"denied"})"},
      {R"({"type":"exec_approval","id":"t1","decision":{"approved_execpolicy_amendment":{"proposed_execpolicy_amendment":["git","status"]}}})",
       R"({"type":"exec_approval","id":"t1","decision":{"approved_execpolicy_amendment":{"proposed_execpolicy_amendment":["git","status"]}}})"},
      {R"({"type":"send_mcp_notification","server":"zir","method":"notifications/x"})",
       R"({"type":"send_mcp_notification","server":"zir","method":"notifications/x"})"},
      {R"({"type":"resolve_elicitation","server_name":"zir","request_id":3,"decision":"accept"})",
       R"({"type":"resolve_elicitation","server_name":"zir","request_id":3,"decision":"accept"})"},
      {R"({"type":"resolve_elicitation","server_name":"zir","request_id":"r","decision":"Accept"})",
       "error: unknown variant `Accept`, expected one of `accept`, `decline`, `cancel`"},
      {R"({"type":"add_to_history","text":"hi"})", R"({"type":"add_to_history","text":"hi"})"},
      {R"({"type":"get_history_entry_request","offset":2,"log_id":9})",
       R"({"type":"get_history_entry_request","offset":2,"log_id":9})"},
      {R"({"type":"list_skills"})", R"({"type":"list_skills","cwds":[],"force_reload":false})"},
      {R"({"type":"list_skills","cwds":["/a","/b"],"force_reload":true})",
       R"({"type":"list_skills","cwds":["/a","/b"],"force_reload":true})"},
      {R"({"type":"review","review_request":{"target":{"type":"uncommittedChanges"}}})",
       R"({"type":"review","review_request":{"target":{"type":"uncommittedChanges"}}})"},
      {R"({"type":"run_user_shell_command","command":"ls -la"})", R"({"type":"run_user_shell_command","command":"ls -la"})"},
      {R"({"type":"list_models"})", R"({"type":"list_models"})"},
      {R"({"type":"launch"})", launch.c_str()},
      {R"({"type":"UserInput","items":[]})", camel.c_str()},
      {R"({"type":"add_to_history","text":"a","text":"b"})", "error: duplicate field `text`", nullptr, nullptr},
      {R"({"items":[]})", "error: missing field `type`"},
      {R"(["add_to_history","hi"])", R"({"type":"add_to_history","text":"hi"})"},
  });
}

TEST(ReviewDecision, TextsAndTheAmendment) {
  check_rows<ReviewDecision>({
      {R"("approved")", R"("approved")"},
      {R"("approved_for_session")", R"("approved_for_session")"},
      {R"("abort")", R"("abort")"},
      {R"({"denied":null})", R"("denied")"},
      {R"("Approved")",
       "error: unknown variant `Approved`, expected one of `approved`, `approved_execpolicy_amendment`, "
       "`approved_for_session`, `denied`, `abort`"},
      {R"("approved_execpolicy_amendment")", "error: invalid type: unit variant, expected newtype variant"},
      {R"({"approved_execpolicy_amendment":{}})", "error: missing field `proposed_execpolicy_amendment`"},
      {R"({"approved":1})", "error: invalid type: integer `1`, expected unit"},
  });
  const auto decision = [](const char* json) { return quenlor::codec::read_json_text<ReviewDecision>(json); };
  EXPECT_EQ(review_decision_text(decision(R"("approved")")), "Approved");
  EXPECT_EQ(review_decision_text(decision(
                R"({"approved_execpolicy_amendment":{"proposed_execpolicy_amendment":["git"]}})")),
            "ApprovedExecpolicyAmendment");
  EXPECT_EQ(review_decision_text(decision(R"("abort")")), "Abort");
  EXPECT_TRUE(is_approval(decision(R"("approved_for_session")")));
  EXPECT_FALSE(is_approval(decision(R"("denied")")));
  EXPECT_FALSE(is_approval(decision(R"("abort")")));
}

TEST(DriverLine, ReadsIntoASubmission) {
  SubmissionIds ids;
  const Submission given = read_driver_line(R"({"id":"s1","op":{"type":"interrupt"}})", ids);
  EXPECT_EQ(given.id, "s1");
  EXPECT_TRUE(std::holds_alternative<Op::Interrupt>(given.op.value));

  const Submission cleared = read_driver_line(R"({"op":{"type":"override_turn_context","effort":null}})", ids);
  EXPECT_EQ(cleared.id, "0");
  const auto& override = std::get<Op::OverrideTurnContext>(cleared.op.value);
  ASSERT_TRUE(override.effort.has_value());  // present ...
  EXPECT_FALSE(override.effort->has_value());  // ... and empty: clear the effort
  EXPECT_FALSE(override.model.has_value());

  const Submission kept = read_driver_line(R"({"op":{"type":"override_turn_context"}})", ids);
  EXPECT_EQ(kept.id, "1");
  EXPECT_FALSE(std::get<Op::OverrideTurnContext>(kept.op.value).effort.has_value());
  const Submission set = read_driver_line(R"({"op":{"type":"override_turn_context","effort":"high"}})", ids);
  EXPECT_EQ(std::get<Op::OverrideTurnContext>(set.op.value).effort, std::optional(std::optional(ReasoningEffort::High)));

  const auto failure = [&](std::string_view line) {
    try {
      read_driver_line(line, ids);
      return std::string("read");
    } catch (const quenlor::codec::CodecError& error) {
      return record_rows::without_location(error.message());
    }
  };
  EXPECT_EQ(failure(R"({"op":{"type":"launch"}})"), "unknown variant `launch`, " + all_op_types());
  EXPECT_EQ(failure(R"({"id":"a","id":"b","op":{"type":"interrupt"}})"), "duplicate field `id`");
  EXPECT_EQ(failure(R"({"id":"a"})"), "missing field `op`");
  EXPECT_EQ(failure(R"({"id":7,"op":{"type":"interrupt"}})"), "invalid type: integer `7`, expected a string");
  EXPECT_EQ(failure("[\"a\"]"), "invalid length 1, expected struct Submission with 2 elements");
  EXPECT_EQ(failure(R"({"op":{"type":"interrupt"}} x)"), "trailing characters");
  EXPECT_EQ(failure(std::string(kMaxDriverLineBytes + 1, ' ')),
            "line of 16777217 bytes exceeds the limit of 16777216 bytes");
}

TEST(DriverLine, TheSubmissionKindReadsTheLine) {
  check_rows<DriverLine>({
      {R"({"op":{"type":"shutdown"}})", R"({"op":{"type":"shutdown"}})"},
      {R"({"op":{"type":"shutdown"},"id":"x"})", R"({"id":"x","op":{"type":"shutdown"}})"},
  });
}

// Writes `text` into a pipe from another thread and reads it as driver input.
std::vector<std::string> drive(const std::string& text, std::size_t max_line_bytes = kMaxDriverLineBytes) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fds[1]);
  });
  std::vector<std::string> seen;
  DriverInput input(fds[0], max_line_bytes);
  for (;;) {
    DriverInput::Next next = input.next();
    if (next.kind == DriverInput::Next::Kind::End) break;
    if (next.kind == DriverInput::Next::Kind::Failure) {
      seen.push_back("failure: " + record_rows::without_location(next.failure));
    } else {
      seen.push_back(next.submission.id + " " + quenlor::codec::to_json_text(next.submission.op));
    }
  }
  writer.join();
  close(fds[0]);
  return seen;
}

TEST(DriverInput, EveryBadLineIsOneFailureAndReadingGoesOn) {
  const std::string text = std::string(R"({"op":{"type":"interrupt"}})") + "\n" +   //
                           "not json\n" +                                           //
                           "\n   \r\n" +                                            //
                           R"({"op":{"type":"launch"}})" + "\n" +                   //
                           std::string(100, 'x') + "\n" +                           //
                           R"({"id":"mine","op":{"type":"add_to_history","text":"a"}})" + "\r\n" +
                           R"({"op":{"type":"shutdown"}})";  // no line feed at the end
  const std::vector<std::string> seen = drive(text, 64);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0], R"(0 {"type":"interrupt"})");
  EXPECT_EQ(seen[1], "failure: expected ident");
  EXPECT_EQ(seen[2], "failure: unknown variant `launch`, " + all_op_types());
  EXPECT_EQ(seen[3], "failure: line of 100 bytes exceeds the limit of 64 bytes");
  EXPECT_EQ(seen[4], R"(mine {"type":"add_to_history","text":"a"})");
  EXPECT_EQ(seen[5], R"(1 {"type":"shutdown"})");
}

}  // namespace submission_test

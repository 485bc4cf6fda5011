// The driver's input lines: how bytes become lines, and what each line asks.
#include <gtest/gtest.h>

#include "ordano/session/driver_lines.h"

namespace {

using ordano::DriverCommand;

// Checks how input becomes driver commands in two stages. LineSplitter cuts fed bytes into lines
// and marks those over its limit, and read_driver_command turns one line into a submission, a
// wait, a blank or a failure. Ids for submissions without one come from a counter the caller
// passes in.
TEST(DriverLinesTest, EachLineIsASubmissionAWaitABlankOrOneFailure) {
  struct Case {
    std::string line;
    std::string expect;  // "submission ID", "wait KIND MS", "blank", "failure"
  };
  // A wait without timeout_ms gets 60000 ms, and a huge one is cut to 2592000000 ms, which is 30
  // days; a negative one fails.
  const std::vector<Case> cases = {
      {R"({"op":{"type":"interrupt"}})", "submission 0"},
      {R"({"id":"s9","op":{"type":"shutdown"}})", "submission s9"},
      {R"({"op":{"type":"list_models"}})", "submission 1"},
      {R"({"wait_for":"task_complete"})", "wait task_complete 60000"},
      {R"({"wait_for":"error","timeout_ms":25})", "wait error 25"},
      {R"({"wait_for":"x","timeout_ms":18446744073709551615})", "wait x 2592000000"},
      {R"({"wait_for":7})", "failure"},
      {R"({"wait_for":"x","timeout_ms":-1})", "failure"},
      {"   \r", "blank"},
      {"not json", "failure"},
      {R"({"op":{"type":"no_such_op"}})", "failure"},
  };
  // Shared by the whole table, so the order of cases matters: interrupt takes 0, the shutdown
  // brings s9 and uses up no number, and list_models gets 1.
  ordano::SubmissionIds ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const DriverCommand command = ordano::read_driver_command(c.line, ids);
    std::string got;
    if (const auto* s = std::get_if<ordano::Submission>(&command)) got = "submission " + s->id;
    if (const auto* w = std::get_if<ordano::WaitFor>(&command))
      got = "wait " + w->kind + " " + std::to_string(w->timeout.count());
    if (std::holds_alternative<ordano::BlankLine>(command)) got = "blank";
    if (const auto* f = std::get_if<ordano::DriverLineFailure>(&command)) {
      got = "failure";
      EXPECT_FALSE(f->message.empty());
    }
    EXPECT_EQ(got, c.expect);
  }
}

TEST(DriverLinesTest, LinesDoNotDependOnChunkingAndLongOnesKeepNothing) {
  const std::string input = "short\n" + std::string(40, 'x') + "\nlast-without-newline";
  auto split = [&](std::size_t step) {
    ordano::LineSplitter splitter(16);
    for (std::size_t i = 0; i < input.size(); i += step) splitter.feed(std::string_view(input).substr(i, step));
    // Ends the input, which releases the last line although no newline follows it.
    splitter.finish();
    std::vector<std::pair<bool, std::string>> out;
    while (auto line = splitter.next()) out.emplace_back(line->too_long, line->text);
    return out;
  };
  const auto whole = split(input.size());
  ASSERT_EQ(whole.size(), 3u);
  EXPECT_EQ(whole[0], std::make_pair(false, std::string("short")));
  EXPECT_EQ(whole[1], std::make_pair(true, std::string()));
  EXPECT_EQ(whole[2], std::make_pair(true, std::string())) << "20 bytes over a 16-byte limit";
  // Steps of 1, 3 and 7 bytes cut lines and newlines at different places; with 7, the first chunk
  // is "short\n" plus one x.
  for (std::size_t step : {1u, 3u, 7u}) EXPECT_EQ(split(step), whole) << step;
}

}  // namespace

// ordano review prompt TARGET_JSON [--cwd DIR]: the reviewer's prompt and
//   the user's name for a review target, {"prompt":..,"user_facing_hint":..}
// ordano review render: the text a reviewer's answer (a review output on
//   standard input) is recorded and shown as
// ordano compact history: the history a compaction continues with, from
//   {"initial":[items],"user_messages":[texts],"summary":text} on standard
//   input, as a JSON array of items
//
// Exit codes: 0 done, 1 bad input or a failing prompt (its text on standard
// error), 2 usage.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/record.h"
#include "error_line.h"
#include "ordano/context/compacted_history.h"
#include "ordano/review/review_format.h"
#include "ordano/review/review_prompts.h"
#include "records_input.h"
#include "working_folder.h"

namespace ordano_tool {

namespace {

struct CompactHistoryInput {
  std::vector<ordano::ResponseItem> initial;
  std::vector<std::string> user_messages;
  std::string summary;
  QUENLOR_RECORD(CompactHistoryInput,
                 QUENLOR_FIELD(initial, "initial"),
                 QUENLOR_FIELD(user_messages, "user_messages"),
                 QUENLOR_FIELD(summary, "summary"))
};

void print_review_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int review_usage() {
  std::fputs("usage: ordano review prompt TARGET_JSON [--cwd DIR] | render (stdin: a review output)\n", stderr);
  return 2;
}

}  // namespace

int run_review_command(const std::vector<std::string>& args) {
  try {
    if (args.size() == 1 && args[0] == "render") {
      std::string input;
      if (!read_records_input("review", input)) return 1;
      const auto output = quenlor::codec::read_json_text<ordano::ReviewOutputEvent>(input);
      print_review_line(ordano::review::render_review_output_text(output));
      return 0;
    }
    if (args.size() < 2 || args[0] != "prompt") return review_usage();
    std::filesystem::path cwd = std::filesystem::current_path();
    for (std::size_t i = 2; i < args.size(); ++i) {
      if (args[i] != "--cwd" || i + 1 >= args.size()) return review_usage();
      const auto folder = working_folder("review", args[++i]);
      if (!folder) return 1;
      cwd = *folder;
    }
    const auto target = quenlor::codec::read_json_text<ordano::ReviewTarget>(args[1]);
    const auto resolved = ordano::review::resolve_review_request({target, std::nullopt}, cwd);
    print_review_line("{\"prompt\":" + quenlor::codec::to_json_text(resolved.prompt) +
               ",\"user_facing_hint\":" + quenlor::codec::to_json_text(resolved.user_facing_hint) + "}");
    return 0;
  } catch (const quenlor::codec::CodecError& e) {
    print_error_line("review", e.what());
  } catch (const ordano::review::ReviewPromptError& e) {
    print_error_line("review", e.what());
  }
  return 1;
}

int run_compact_command(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0] != "history") {
    std::fputs("usage: ordano compact history (stdin: {\"initial\":[..],\"user_messages\":[..],\"summary\":\"..\"})\n",
               stderr);
    return 2;
  }
  std::string input;
  if (!read_records_input("compact", input)) return 1;
  try {
    auto in = quenlor::codec::read_json_text<CompactHistoryInput>(input);
    print_review_line(quenlor::codec::to_json_text(
        ordano::build_compacted_history(std::move(in.initial), in.user_messages, in.summary)));
    return 0;
  } catch (const quenlor::codec::CodecError& e) {
    print_error_line("compact", e.what());
    return 1;
  }
}

}  // namespace ordano_tool

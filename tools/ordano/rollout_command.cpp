// ordano rollout show FILE | --session ID: a recorded session as a resume
// would load it, through the configured store (QUENLOR_HOME's
// use_kevro_sessions): a session file for the JSON-lines recordings, a
// session id for the session database.
//   {"conversation_id": ID, "rollout_path": PATH, "items": [RolloutItem, ...]}
//
// Exit codes: 0 done, 1 the configuration or the session could not be
// loaded (the recorder's text), 2 usage.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/json_text_writer.h"
#include "error_line.h"
#include "ordano/config/config.h"
#include "ordano/rollout/rollout_error.h"
#include "ordano/rollout/unified_recorder.h"

namespace ordano_tool {

namespace {

struct RolloutShowOutput {
  ordano::ConversationId conversation_id;
  std::filesystem::path rollout_path;
  std::vector<ordano::RolloutItem> items;
  QUENLOR_RECORD(RolloutShowOutput,
                 QUENLOR_FIELD(conversation_id, "conversation_id"),
                 QUENLOR_FIELD(rollout_path, "rollout_path"),
                 QUENLOR_FIELD(items, "items"))
};

int rollout_usage() {
  std::fputs("usage: ordano rollout show FILE | --session ID\n", stderr);
  return 2;
}

}  // namespace

int run_rollout_command(const std::vector<std::string>& args) {
  if (args.empty() || args[0] != "show") return rollout_usage();
  ordano::ResumeTarget target;
  // The file's name leads its errors: "No such file or directory" alone
  // does not say which file.
  std::string named;
  if (args.size() == 2 && args[1] != "--session") {
    target = std::filesystem::path(args[1]);
    named = args[1] + ": ";
  } else if (args.size() == 3 && args[1] == "--session") {
    try {
      target = ordano::ConversationId::from_string(args[2]);
    } catch (const std::invalid_argument& e) {
      print_error_line("rollout", std::string("invalid session id: ") + e.what());
      return 1;
    }
  } else {
    return rollout_usage();
  }
  ordano::InitialHistory::FromRecording history;
  try {
    const ordano::Config config = ordano::ConfigBuilder().build();
    history = ordano::UnifiedRolloutRecorder::get_rollout_history(config, target);
  } catch (const ordano::ConfigError& e) {
    print_error_line("rollout", e.what());
    return 1;
  } catch (const ordano::RolloutIoError& e) {
    print_error_line("rollout", named + e.what());
    return 1;
  }
  RolloutShowOutput output{history.conversation_id, history.rollout_path, std::move(history.items)};
  std::string text;
  quenlor::codec::write_json_text(text, output);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace ordano_tool

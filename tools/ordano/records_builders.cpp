// The `ordano records` commands that build records rather than read them:
//
//   new-id                     {"id":"<a new conversation id>"}
//   user-message               stdin: a list of UserInput; the user message
//                              item they make (local images attached as they
//                              are, or the note that stands in for them)
//   mcp-output CALL_ID         stdin: a CallToolOutcome; the
//                              function_call_output item it makes
//   writable-roots --cwd DIR [--check PATH] POLICY_JSON
//                              the writable roots of a sandbox policy,
//                              [{"root":..,"read_only":[..]}], or with --check
//                              {"writable":bool}: whether PATH may be written
//                              under one of them
//   preset                     stdin: a ModelInfo; the preset it gives, keys
//                              in the preset's order, the effort map as an
//                              object in rank order
//   review-from-text           stdin: a reviewer's answer as free text; the
//                              ReviewOutputEvent it gives (the whole text,
//                              else its first "{" to its last "}", else the
//                              text as the explanation), never a failure
//
// Exit codes as for the other records commands: 1 for input that does not
// read, 2 usage.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_text_writer.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "error_line.h"
#include "ordano/config/config.h"
#include "ordano/records/conversation_id.h"
#include "ordano/records/mcp_calls.h"
#include "ordano/records/model_preset.h"
#include "ordano/records/policies.h"
#include "ordano/records/response_input.h"
#include "ordano/records/review.h"
#include "ordano/records/writable_roots.h"
#include "records_input.h"

namespace ordano_tool {
namespace {

using quenlor::codec::JsonTextWriter;

void print_json_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int builder_usage(const char* line) {
  std::fprintf(stderr, "usage: ordano records %s\n", line);
  return 2;
}

// Reads stdin as a T, or prints the failure; false then.
template <class T>
bool read_stdin_as(const char* command, T& out) {
  std::string input;
  if (!read_records_input(command, input)) return false;
  try {
    out = quenlor::codec::read_json_text<T>(input);
    return true;
  } catch (const quenlor::codec::CodecError& error) {
    print_error_line(command, error.message());
    return false;
  }
}

int run_new_id(const std::vector<std::string>& args) {
  if (!args.empty()) return builder_usage("new-id");
  std::string out = R"({"id":)";
  quenlor::codec::append_json_string(out, ordano::ConversationId::new_id().to_string());
  out.push_back('}');
  print_json_line(out);
  return 0;
}

int run_user_message(const std::vector<std::string>& args) {
  if (!args.empty()) return builder_usage("user-message    (a list of UserInput on stdin)");
  std::vector<ordano::UserInput> inputs;
  if (!read_stdin_as("records user-message", inputs)) return 1;
  const ordano::PlainImageLoader loader;
  print_json_line(quenlor::codec::to_json_text(
      ordano::response_item_from(ordano::user_message_from(std::move(inputs), loader))));
  return 0;
}

int run_mcp_output(const std::vector<std::string>& args) {
  if (args.size() != 1) return builder_usage("mcp-output CALL_ID    (a CallToolOutcome on stdin)");
  ordano::mcp::CallToolOutcome outcome;
  if (!read_stdin_as("records mcp-output", outcome)) return 1;
  ordano::ResponseInputItem item{ordano::ResponseInputItem::McpToolCallOutput{args[0], std::move(outcome)}};
  print_json_line(quenlor::codec::to_json_text(ordano::response_item_from(std::move(item))));
  return 0;
}

void write_path(JsonTextWriter& w, const ordano::AbsolutePathBuf& path) {
  w.string(quenlor::codec::lossy_utf8(path.native()));
}

int run_writable_roots(const std::vector<std::string>& args) {
  constexpr const char* kUsage = "writable-roots --cwd DIR [--check PATH] POLICY_JSON";
  std::optional<std::string> cwd;
  std::optional<std::string> check;
  std::optional<std::string> policy_text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "--cwd" || args[i] == "--check") && i + 1 < args.size()) {
      (args[i] == "--cwd" ? cwd : check) = args[i + 1];
      ++i;
    } else if (!policy_text && !args[i].starts_with("--")) {
      policy_text = args[i];
    } else {
      return builder_usage(kUsage);
    }
  }
  if (!cwd || !policy_text) return builder_usage(kUsage);
  ordano::SandboxPolicy policy;
  try {
    policy = quenlor::codec::read_json_text<ordano::SandboxPolicy>(*policy_text);
  } catch (const quenlor::codec::CodecError& error) {
    print_error_line("records writable-roots", error.message());
    return 1;
  }
  // The agent home this program's configuration names, kept read-only.
  std::optional<std::filesystem::path> agent_home;
  try {
    agent_home = ordano::find_ordano_home();
  } catch (const ordano::ConfigError&) {
  }
  const auto roots = ordano::get_writable_roots_with_cwd(policy, *cwd, agent_home);
  std::string out;
  JsonTextWriter w(out);
  if (check) {
    const bool writable = ordano::is_path_writable_in_any(roots, *check);
    w.begin_object();
    w.key("writable");
    w.boolean(writable);
    w.end_object();
  } else {
    w.begin_array();
    for (const auto& root : roots) {
      w.begin_object();
      w.key("root");
      write_path(w, root.root_path);
      w.key("read_only");
      w.begin_array();
      for (const auto& dir : root.read_only_dirs) write_path(w, dir);
      w.end_array();
      w.end_object();
    }
    w.end_array();
  }
  print_json_line(out);
  return 0;
}

template <class T>
void write_value(JsonTextWriter& w, std::string_view key, const T& value) {
  w.key(key);
  quenlor::codec::ValueCodec<T>::write(w, value);
}

void write_optional_text(JsonTextWriter& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}


int run_preset(const std::vector<std::string>& args) {
  if (!args.empty()) return builder_usage("preset    (a ModelInfo on stdin)");
  ordano::ModelInfo info;
  if (!read_stdin_as("records preset", info)) return 1;
  print_json_line(preset_json(ordano::model_preset_from(std::move(info))));
  return 0;
}

int run_review_from_text(const std::vector<std::string>& args) {
  if (!args.empty()) return builder_usage("review-from-text    (the reviewer's answer on stdin)");
  std::string text;
  if (!read_records_input("records review-from-text", text)) return 1;
  print_json_line(quenlor::codec::to_json_text(ordano::review_output_from_text(text)));
  return 0;
}

}  // namespace

std::string preset_json(const ordano::ModelPreset& preset) {
  std::string out;
  JsonTextWriter w(out);
  w.begin_object();
  write_value(w, "id", preset.id);
  write_value(w, "model", preset.model);
  write_value(w, "display_name", preset.display_name);
  write_value(w, "description", preset.description);
  write_value(w, "default_reasoning_level", preset.default_reasoning_level);
  write_value(w, "supported_reasoning_levels", preset.supported_reasoning_levels);
  write_value(w, "is_default", preset.is_default);
  write_value(w, "listed", preset.listed);
  write_value(w, "supported_in_api", preset.supported_in_api);
  w.key("upgrade");
  if (!preset.upgrade) {
    w.null();
  } else {
    const ordano::ModelUpgrade& upgrade = *preset.upgrade;
    w.begin_object();
    write_value(w, "target_model", upgrade.target_model);
    write_value(w, "upgrade_key", upgrade.upgrade_key);
    write_optional_text(w, "notice_url", upgrade.notice_url);
    write_optional_text(w, "notice_text", upgrade.notice_text);
    w.key("reasoning_effort_map");
    if (!upgrade.reasoning_effort_map) {
      w.null();
    } else {
      w.begin_object();
      for (const auto& [from, to] : *upgrade.reasoning_effort_map) write_value(w, ordano::reasoning_effort_text(from), to);
      w.end_object();
    }
    w.end_object();
  }
  w.end_object();
  return out;
}

std::optional<int> run_records_builder(const std::string& name, const std::vector<std::string>& args) {
  if (name == "new-id") return run_new_id(args);
  if (name == "user-message") return run_user_message(args);
  if (name == "mcp-output") return run_mcp_output(args);
  if (name == "writable-roots") return run_writable_roots(args);
  if (name == "preset") return run_preset(args);
  if (name == "review-from-text") return run_review_from_text(args);
  return std::nullopt;
}

}  // namespace ordano_tool

// ordano records kinds: every record kind as JSON, [{"kind":..,"record":..},
// ...], in the kinds table's order.
//
// ordano records canon KIND [--from json|bson] [--to json|value|bson]: reads
// one value of KIND on stdin and prints its canonical form and a line feed.
// --from json (the default) is the kind's JSON text reader, whose failures
// end with " at line L column C"; --from bson reads the lower-case hex of a
// BSON document {"v": value} and reads the value under "v". --to json (the
// default) prints the compact JSON text, --to value the JSON value writer's
// tree (the same text), --to bson the hex of the document {"v": value}.
//
// --untagged (kind event only) prints the event's payload alone, without
// its "type", as a JSON value: the form the web view is sent.
//
// ordano records legacy-events [--show-raw]: one event on stdin; prints the
// JSON array of its older forms (raw reasoning texts only with --show-raw).
//
// ordano records events-of: recording lines on stdin; prints the JSON
// array of their events, in order. A line that does not read is reported as
// "line N: message" on stderr and skipped, as a recorder skips it; blank
// lines are passed over.
//
// Exit codes: 0 done; 1 input that does not read as the kind, or a value the
// output form cannot hold, with "ordano records canon: message" on stderr;
// 2 usage (an unknown kind included).
//
// The commands that build records (new-id, user-message, mcp-output,
// writable-roots, preset, review-from-text) live in records_builders.cpp.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_text_writer.h"
#include "error_line.h"
#include "common/codec/record.h"
#include "ordano/records/event_msg.h"
#include "ordano/records/record_kinds.h"
#include "ordano/records/rollout.h"
#include "records_input.h"

namespace ordano_tool {
namespace {

using ordano::records::CanonForm;
using ordano::records::CanonSource;

int records_usage() {
  std::fputs("usage: ordano records kinds\n"
             "       ordano records canon KIND [--from json|bson] [--to json|value|bson] [--untagged]    (one value on stdin)\n"
             "       ordano records legacy-events [--show-raw]    (one event on stdin)\n"
             "       ordano records events-of    (recording lines on stdin)\n"
             "       ordano records new-id\n"
             "       ordano records user-message    (a list of UserInput on stdin)\n"
             "       ordano records mcp-output CALL_ID    (a CallToolOutcome on stdin)\n"
             "       ordano records writable-roots --cwd DIR [--check PATH] POLICY_JSON\n"
             "       ordano records preset    (a ModelInfo on stdin)\n"
             "       ordano records review-from-text    (a reviewer's answer on stdin)\n",
             stderr);
  return 2;
}

void print_line(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int run_kinds(const std::vector<std::string>& args) {
  if (!args.empty()) return records_usage();
  std::string out = "[";
  for (const auto& kind : ordano::records::record_kinds()) {
    if (out.size() > 1) out.push_back(',');
    out.append("{\"kind\":");
    quenlor::codec::append_json_string(out, kind.name);
    out.append(",\"record\":");
    quenlor::codec::append_json_string(out, kind.record);
    out.push_back('}');
  }
  out.push_back(']');
  print_line(out);
  return 0;
}

std::optional<CanonSource> source_named(const std::string& name) {
  if (name == "json") return CanonSource::Json;
  if (name == "bson") return CanonSource::Bson;
  return std::nullopt;
}

std::optional<CanonForm> form_named(const std::string& name) {
  if (name == "json") return CanonForm::Json;
  if (name == "value") return CanonForm::Value;
  if (name == "bson") return CanonForm::Bson;
  return std::nullopt;
}

int run_canon(const std::vector<std::string>& args) {
  if (args.empty()) return records_usage();
  const auto* kind = ordano::records::find_record_kind(args[0]);
  if (kind == nullptr) {
    print_error_line("records canon", "unknown kind '" + args[0] + "' (ordano records kinds lists them)");
    return 2;
  }
  CanonSource from = CanonSource::Json;
  CanonForm to = CanonForm::Json;
  bool untagged = false;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (args[i] == "--untagged" && kind->untagged != nullptr) {
      untagged = true;
      --i;
      continue;
    }
    if (i + 1 >= args.size()) return records_usage();
    if (args[i] == "--from") {
      const auto named = source_named(args[i + 1]);
      if (!named) return records_usage();
      from = *named;
    } else if (args[i] == "--to") {
      const auto named = form_named(args[i + 1]);
      if (!named) return records_usage();
      to = *named;
    } else {
      return records_usage();
    }
  }
  std::string input;
  if (!read_records_input("records canon", input)) return 1;
  try {
    print_line(untagged ? kind->untagged(input, from) : kind->canon(input, from, to));
  } catch (const quenlor::codec::CodecError& error) {
    print_error_line("records canon", error.message());
    return 1;
  }
  return 0;
}

int run_legacy_events(const std::vector<std::string>& args) {
  bool show_raw = false;
  for (const std::string& arg : args) {
    if (arg != "--show-raw") return records_usage();
    show_raw = true;
  }
  std::string input;
  if (!read_records_input("records legacy-events", input)) return 1;
  try {
    const auto event = quenlor::codec::read_json_text<ordano::EventMsg>(input);
    print_line(quenlor::codec::to_json_text(ordano::as_legacy_events(event, show_raw)));
  } catch (const quenlor::codec::CodecError& error) {
    print_error_line("records legacy-events", error.message());
    return 1;
  }
  return 0;
}

int run_events_of(const std::vector<std::string>& args) {
  if (!args.empty()) return records_usage();
  std::string input;
  if (!read_records_input("records events-of", input)) return 1;
  std::vector<ordano::RolloutItem> items;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string_view line(input.data() + start, end - start);
    start = end + 1;
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    try {
      items.push_back(ordano::read_rollout_line(line).item);
    } catch (const quenlor::codec::CodecError& error) {
      const std::string text = "line " + std::to_string(number) + ": " + error.message() + "\n";
      std::fwrite(text.data(), 1, text.size(), stderr);
    }
  }
  print_line(quenlor::codec::to_json_text(ordano::collect_event_msgs(items)));
  return 0;
}

}  // namespace

int run_records_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "kinds") return run_kinds(rest);
    if (args[0] == "canon") return run_canon(rest);
    if (args[0] == "legacy-events") return run_legacy_events(rest);
    if (args[0] == "events-of") return run_events_of(rest);
    if (const auto code = run_records_builder(args[0], rest)) return *code;
  }
  return records_usage();
}

bool read_records_input(const char* command, std::string& out) {
  if (const auto failure = quenlor::tool_edge::read_standard_input(out, kMaxRecordsInputBytes)) {
    print_error_line(command, *failure);
    return false;
  }
  return true;
}

}  // namespace ordano_tool

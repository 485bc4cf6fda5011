// ordano history append TEXT --conversation ID | lookup OFFSET [--log-id N]
// | metadata: the agent home's message history file (QUENLOR_HOME's
// history.jsonl, its [history] settings).
//   append    {"appended": false when persistence is "none", else true}
//   lookup    {"entry": {"conversation_id","ts","text"} or null}
//   metadata  {"log_id": names the file (0 without a file), "entry_count"}
//
// Exit codes: 0 done, 1 the configuration or the append failed, 2 usage.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/record.h"
#include "error_line.h"
#include "ordano/config/config.h"
#include "ordano/history/message_history.h"
#include "ordano/records/history_prompts.h"

namespace ordano_tool {

namespace {

using HistoryJson = nlohmann::ordered_json;
namespace mh = ordano::message_history;

// Writes compact JSON on one line. The replace handler turns bytes that are not UTF-8 into
// replacement characters; the default handler would throw, and run_history_command does not catch
// that exception.
void print_history_json(const HistoryJson& value) {
  const std::string text = value.dump(-1, ' ', false, HistoryJson::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

int history_usage() {
  std::fputs("usage: ordano history append TEXT --conversation ID | lookup OFFSET [--log-id N] | metadata\n", stderr);
  return 2;
}

// A whole unsigned decimal number, else none.
std::optional<std::uint64_t> parse_unsigned(const std::string& text) {
  // The digit check comes first because stoull alone is laxer: it would read "12abc" as 12 and
  // wrap "-1" to 18446744073709551615. After it only overflow can throw, so 18446744073709551616
  // gives none.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    return std::stoull(text);
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

}  // namespace

int run_history_command(const std::vector<std::string>& args) {
  if (args.empty()) return history_usage();
  const std::string& action = args[0];
  try {
    if (action == "append") {
      // The order is fixed: TEXT, then the flag, then the ID. With the flag ahead of TEXT the
      // command ends in the usage line.
      if (args.size() != 4 || args[2] != "--conversation") return history_usage();
      ordano::ConversationId id;
      try {
        // Parsed before the configuration is built, so a malformed ID is reported even when the
        // configuration cannot be read.
        id = ordano::ConversationId::from_string(args[3]);
      } catch (const std::invalid_argument& e) {
        print_error_line("history", std::string("invalid conversation id: ") + e.what());
        return 1;
      }
      const ordano::Config config = ordano::ConfigBuilder().build();
      try {
        mh::append_entry(args[1], id, config);
      } catch (const mh::HistoryError& e) {
        print_error_line("history", std::string("failed to append to message history: ") + e.what());
        return 1;
      }
      // Taken from the persistence setting, not from append_entry, which reports failure by
      // throwing and has then already led to exit code 1.
      print_history_json({{"appended", config.history.persistence != ordano::HistoryPersistence::None}});
      return 0;
    }
    if (action == "lookup") {
      if (args.size() != 2 && args.size() != 4) return history_usage();
      const auto offset = parse_unsigned(args[1]);
      // Starts at 0, so leaving out --log-id looks up with 0, while a value that does not parse
      // empties it and is refused below.
      std::optional<std::uint64_t> log_id = 0;
      if (args.size() == 4) {
        if (args[2] != "--log-id") return history_usage();
        log_id = parse_unsigned(args[3]);
      }
      if (!offset || !log_id) return history_usage();
      const ordano::Config config = ordano::ConfigBuilder().build();
      const auto entry = mh::lookup(*log_id, static_cast<std::size_t>(*offset), config);
      // The null stays when nothing is found, and the exit code is still 0.
      HistoryJson out{{"entry", nullptr}};
      if (entry) {
        const ordano::HistoryEntry shown{entry->session_id, entry->ts, entry->text};
        // The record's text is parsed back so that it nests as an object; assigned directly it
        // would print as one quoted string.
        out["entry"] = HistoryJson::parse(quenlor::codec::to_json_text(shown));
      }
      print_history_json(out);
      return 0;
    }
    if (action == "metadata") {
      if (args.size() != 1) return history_usage();
      const auto meta = mh::history_metadata(ordano::ConfigBuilder().build());
      print_history_json({{"log_id", meta.log_id}, {"entry_count", meta.entry_count}});
      return 0;
    }
  } catch (const ordano::ConfigError& e) {
    print_error_line("history", e.message());
    return 1;
  }
  // Reached only by an unknown action, since each known one returns above.
  return history_usage();
}

}  // namespace ordano_tool

// vesko recall: the recall memory over a session store, one operation per
// call, answered with one JSON line.
//
//   vesko recall [--db DIR] scope SESSION W P          {"ok":true}
//   vesko recall [--db DIR] workspaces                 ["<uuid>", ...]
//   vesko recall [--db DIR] delete-workspace W         {"ok":true}
//   vesko recall [--db DIR] list W P [--limit N] [--cursor C]
//                                                      {"items":[...],"next_cursor":..}
//   vesko recall [--db DIR] latest W P                 {"session_id": uuid | null}
//   vesko recall [--db DIR] messages W P --n N [--session S] [--cursor ID]
//                                                      {"conversation_id","messages","action"}
//   vesko recall [--db DIR] purge                      {"purged": N}, the purge now
//   vesko recall [--db DIR] insert COLLECTION          standard input: one extended-JSON
//                                                      document a line; {"inserted": N}
//   vesko recall convert [--limit N] [--cursor ID]     standard input: a JSON array of
//                                                      rollout documents; {"messages":[...]}
//
// --db is the session store, sessions.db under the agent home
// (QUENLOR_HOME, else ~/.quenlor); --limit is 20 unless given. A failure of
// the store exits 1 with the VeskoError text ({"error":{"kind":
// "DatabaseError","message"}}); an id that is no UUID, like any usage
// error, exits 2. Inserted documents are stored in one commit: a line that
// does not read stores none.
#include <bson/bson.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "common/async/run_blocking.h"
#include "edge.h"
#include "ordano/config/config.h"
#include "ordano/rollout/session_store.h"
#include "vesko/memory/recall/recall_memory.h"
#include "vesko/memory/recall/view.h"

namespace vesko_tool {
namespace {

constexpr const char* kRecallUsage =
    "vesko recall [--db DIR] scope SESSION W P | workspaces | delete-workspace W | list W P [--limit N] [--cursor C] | "
    "latest W P | messages W P --n N [--session S] [--cursor ID] | purge | insert COLLECTION\n"
    "vesko recall convert [--limit N] [--cursor ID]    (stdin: a JSON array of rollout documents)";

constexpr std::size_t kRecallDefaultLimit = 20;

using quenlor::async::run_blocking;
using vesko::RecallId;

int recall_store_failure(const vesko::VeskoError& error) {
  return fail("recall", vesko::vesko_error_kind_name(error.kind()), error.display());
}

// An operation's answer: its JSON line, or the store's failure.
template <class T, class Form>
int recall_answer(const vesko::Result<T, vesko::VeskoError>& result, Form form) {
  if (!result.ok()) return recall_store_failure(result.error());
  print_json_line(form(result.value()));
  return 0;
}

// The ids of the command line; an id that is no UUID is a usage error.
struct RecallIds {
  std::optional<std::string> bad;
  RecallId parse(const std::string& what, const std::string& text) {
    try {
      return RecallId::from_string(text);
    } catch (const std::invalid_argument&) {
      if (!bad) bad = "invalid " + what + " `" + text + "`: not a UUID";
      return RecallId();
    }
  }
};

std::optional<std::size_t> recall_count_flag(const Flags& flags, const std::string& name, std::size_t fallback,
                                      std::string& error) {
  const std::string* text = flags.get(name);
  if (!text) return fallback;
  const auto n = parse_count(*text);
  if (!n) {
    error = name + " must be a non-negative whole number, not `" + *text + "`";
    return std::nullopt;
  }
  return static_cast<std::size_t>(*n);
}

std::filesystem::path recall_default_db() { return ordano::get_sessions_db_path(ordano::find_ordano_home()); }

int run_recall_convert(const Flags& flags) {
  std::string error;
  const auto limit = recall_count_flag(flags, "--limit", kRecallDefaultLimit, error);
  if (!limit) return usage_error("recall", error, kRecallUsage);
  std::optional<vesko::MessageId> cursor;
  if (const std::string* text = flags.get("--cursor")) {
    cursor = vesko::parse_message_id(*text);
    if (!cursor) return usage_error("recall", "invalid cursor `" + *text + "`: not a UUID", kRecallUsage);
  }
  if (!flags.positional.empty()) return usage_error("recall", "convert takes no arguments", kRecallUsage);
  std::string input;
  if (auto failure = read_input(nullptr, input)) return fail("recall", "JsonError", *failure);
  std::vector<vesko::RolloutItemDocument> documents;
  try {
    documents = vesko::read_rollout_items_json(input);
  } catch (const quenlor::codec::CodecError& e) {
    return fail("recall", "JsonError", e.message());
  }
  vesko::sort_rollout_items_desc(documents);
  vesko::apply_rollout_cursor(documents, cursor);
  JsonValue messages = JsonValue::array();
  for (const auto& m : vesko::rollout_docs_to_messages(documents, *limit)) messages.push_back(vesko::frontend_message(m));
  print_json_line(one_member("messages", std::move(messages)));
  return 0;
}

int run_recall_insert(vesko::RecallMemory& memory, const std::string& collection) {
  std::string input;
  if (auto failure = read_input(nullptr, input)) return fail("recall", "JsonError", *failure);
  std::vector<quenlor::codec::BsonDocument> documents;
  std::size_t at = 0, line = 0;
  while (at < input.size()) {
    std::size_t end = input.find('\n', at);
    if (end == std::string::npos) end = input.size();
    const std::string_view text(input.data() + at, end - at);
    at = end + 1;
    ++line;
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    bson_error_t error;
    bson_t* parsed = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text.data()),
                                        static_cast<ssize_t>(text.size()), &error);
    if (!parsed) return fail("recall", "JsonError", "line " + std::to_string(line) + ": " + error.message);
    documents.push_back(quenlor::codec::BsonDocument::from_bytes(bson_get_data(parsed), parsed->len));
    bson_destroy(parsed);
  }
  auto db = run_blocking(memory.open_db());
  if (!db.ok()) return recall_store_failure(db.error());
  try {
    db.value()->insert_many(collection, documents);
  } catch (const quenlor::docstore::DocStoreError& e) {
    return recall_store_failure(vesko::recall_database_error(std::string("Kevro insert failed: ") + e.what()));
  }
  print_json_line(one_member("inserted", documents.size()));
  return 0;
}

}  // namespace

int run_recall_command(const std::vector<std::string>& args) {
  Flags flags;
  if (auto error = parse_flags(args, {"--db", "--limit", "--cursor", "--n", "--session"}, std::set<std::string>{},
                               flags)) {
    return usage_error("recall", *error, kRecallUsage);
  }
  if (flags.positional.empty()) return usage_error("recall", "recall needs an operation", kRecallUsage);
  const std::string op = flags.positional[0];
  const std::vector<std::string> rest(flags.positional.begin() + 1, flags.positional.end());
  if (op == "convert") {
    Flags convert = flags;
    convert.positional = rest;
    return run_recall_convert(convert);
  }
  const auto arity = [&](std::size_t n) { return rest.size() == n; };
  struct Shape {
    const char* op;
    std::size_t args;
  };
  static constexpr Shape kShapes[] = {{"scope", 3},  {"workspaces", 0}, {"delete-workspace", 1}, {"list", 2},
                                      {"latest", 2}, {"messages", 2},   {"purge", 0},            {"insert", 1}};
  const Shape* shape = nullptr;
  for (const auto& s : kShapes) {
    if (op == s.op) shape = &s;
  }
  if (!shape) return usage_error("recall", "unknown operation `" + op + "`", kRecallUsage);
  if (!arity(shape->args)) return usage_error("recall", op + " takes " + std::to_string(shape->args) + " argument(s)", kRecallUsage);

  std::string error;
  const auto limit = recall_count_flag(flags, "--limit", kRecallDefaultLimit, error);
  if (!limit) return usage_error("recall", error, kRecallUsage);
  RecallIds ids;
  std::filesystem::path db;
  if (const std::string* given = flags.get("--db")) {
    db = *given;
  } else {
    try {
      db = recall_default_db();
    } catch (const std::exception& e) {
      return fail("recall", "PathError", e.what());
    }
  }
  vesko::RecallMemory memory(db);
  const auto ok = [](const std::monostate&) { return one_member("ok", true); };

  if (op == "insert") {
    if (rest[0].empty() || rest[0].find('\0') != std::string::npos) {
      return usage_error("recall", "a collection name must not be empty", kRecallUsage);
    }
    return run_recall_insert(memory, rest[0]);
  }
  if (op == "workspaces") {
    return recall_answer(run_blocking(memory.list_scoped_workspace_ids()), [](const std::vector<RecallId>& listed) {
      JsonValue out = JsonValue::array();
      for (const auto& id : listed) out.push_back(id.to_string());
      return out;
    });
  }
  if (op == "purge") {
    auto opened = run_blocking(memory.open_db());
    if (!opened.ok()) return recall_store_failure(opened.error());
    return recall_answer(vesko::RecallMemory::purge_legacy_raw_reasoning(*opened.value()),
                         [](std::size_t purged) { return one_member("purged", purged); });
  }
  // The operations of ids: all read before any runs.
  const RecallId first = ids.parse(op == "scope" ? "session id" : "workspace id", rest[0]);
  if (op == "delete-workspace") {
    if (ids.bad) return usage_error("recall", *ids.bad, kRecallUsage);
    return recall_answer(run_blocking(memory.delete_workspace_conversations(first)),
                         [](std::size_t) { return one_member("ok", true); });
  }
  if (op == "scope") {
    const RecallId workspace = ids.parse("workspace id", rest[1]);
    const RecallId project = ids.parse("project id", rest[2]);
    if (ids.bad) return usage_error("recall", *ids.bad, kRecallUsage);
    return recall_answer(run_blocking(memory.set_session_scope(first, workspace, project)), ok);
  }
  const RecallId& workspace = first;
  const RecallId project = ids.parse("project id", rest[1]);
  std::optional<RecallId> session;
  if (const std::string* s = flags.get("--session"); s && !s->empty()) session = ids.parse("session id", *s);
  std::optional<vesko::MessageId> message_cursor;
  if (const std::string* c = flags.get("--cursor"); c && op == "messages") {
    message_cursor = vesko::parse_message_id(*c);
    if (!message_cursor && !ids.bad) ids.bad = "invalid cursor `" + *c + "`: not a UUID";
  }
  if (ids.bad) return usage_error("recall", *ids.bad, kRecallUsage);
  if (op == "list") {
    std::optional<std::string> cursor;
    if (const std::string* c = flags.get("--cursor")) cursor = *c;
    return recall_answer(run_blocking(memory.list_conversations(workspace, project, *limit, cursor)),
                         [](const vesko::ConversationsPage& page) { return vesko::conversations_page_payload(page); });
  }
  if (op == "latest") {
    return recall_answer(run_blocking(memory.latest_nonempty_session_id(workspace, project)),
                         [](const std::optional<RecallId>& latest) {
                           return one_member("session_id", latest ? JsonValue(latest->to_string()) : JsonValue(nullptr));
                         });
  }
  // messages
  if (!flags.get("--n")) return usage_error("recall", "messages needs --n N", kRecallUsage);
  const auto n = recall_count_flag(flags, "--n", 0, error);
  if (!n) return usage_error("recall", error, kRecallUsage);
  const bool had_cursor = message_cursor.has_value();
  return recall_answer(run_blocking(memory.get_last_n_messages(workspace, project, session, *n, message_cursor)),
                       [had_cursor](const vesko::RecalledMessages& recalled) {
                         return vesko::messages_payload(recalled, had_cursor);
                       });
}

}  // namespace vesko_tool

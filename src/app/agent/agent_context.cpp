#include "app/agent/agent_context.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/secure/secure_storage.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "zir/scripts/scripts.h"

namespace quenlor::app {
namespace {

namespace fs = std::filesystem;

// The tool server's cap on a script file (its ScriptFiles::max_file_bytes):
// a file the engine would refuse to read is no script here either.
constexpr std::size_t kMaxScriptFileBytes = std::size_t{1} << 20;

template <class T, class Same>
void record_front(std::deque<T>& queue, T entry, std::size_t bound, Same same) {
  std::erase_if(queue, [&](const T& old) { return same(old, entry); });
  queue.push_front(std::move(entry));
  while (queue.size() > bound) queue.pop_back();
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Whether `path` lies under `root`, compared component by component.
bool within(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The file's text, or nothing when it is no regular file, exceeds `cap`,
// cannot be read or is no UTF-8.
std::optional<std::string> read_capped_text(const fs::path& path, std::size_t cap) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || error) return std::nullopt;
  const auto size = fs::file_size(path, error);
  if (error || size > cap) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  // At most one byte past the cap: a file that grew meanwhile is refused too.
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad() || text.size() > cap) return std::nullopt;
  if (!codec::is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool matches_tool(std::string_view name, std::string_view tool) {
  if (name == tool) return true;
  return name.size() > tool.size() + 2 && name.ends_with(tool) &&
         name.substr(name.size() - tool.size() - 2, 2) == "__";
}

bool is_book_change_name(std::string_view name) {
  return matches_tool(name, "vesko_book_create_document") || matches_tool(name, "vesko_book_update_document");
}

const codec::JsonValue* member(const codec::JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::string_view zir_run_type_name(ZirRunType type) noexcept {
  switch (type) {
    case ZirRunType::Backtest: return "Backtest";
    case ZirRunType::Scan: return "Scan";
    case ZirRunType::Explore: return "Explore";
    case ZirRunType::Analyze: return "Analyze";
  }
  return "Backtest";
}

void AgentContext::push_zir_run(ZirRunContext run) {
  record_front(zir_runs_, std::move(run), kMaxContextZirRuns,
               [](const ZirRunContext& a, const ZirRunContext& b) { return a.call_id == b.call_id; });
}

void AgentContext::track_symbol(std::string_view symbol) {
  std::string_view text = trim(symbol);
  while (!text.empty() && text.front() == '$') text.remove_prefix(1);
  if (text.empty()) return;
  record_front(symbols_, std::string(text), kMaxContextSymbols,
               [](const std::string& a, const std::string& b) { return a == b; });
}

void AgentContext::push_created_document(CreatedDocumentContext document) {
  record_front(created_documents_, std::move(document), kMaxContextDocuments,
               [](const CreatedDocumentContext& a, const CreatedDocumentContext& b) {
                 return a.document_id == b.document_id || a.call_id == b.call_id;
               });
}

void AgentContext::track_tab(std::string tab_id, UiTabKind kind, std::optional<std::string> name) {
  UiTabRef tab{std::move(tab_id), std::move(name), std::chrono::system_clock::now(), kind};
  record_front(tabs_, std::move(tab), kMaxContextTabs,
               [](const UiTabRef& a, const UiTabRef& b) { return a.tab_id == b.tab_id; });
}

std::string resolve_script_source_from_ref(const AppState* state, std::string_view workspace_id,
                                           std::string_view project_id, std::string_view reference) {
  const std::string trimmed(trim(reference));
  if (trimmed.empty()) return {};
  if (trimmed.find('\n') != std::string::npos) return trimmed;
  if (state == nullptr) return trimmed;
  if (auto scripts = const_cast<AppState*>(state)->zir_scripts.try_lock()) {
    if (const auto& library = **scripts) {
      try {
        return library->get(trimmed);
      } catch (const zir::ScriptError&) {
        // Not a library script: perhaps a file.
      }
    }
  }
  const auto user = state->active_user_id.read();
  if (!user) return trimmed;
  fs::path agent_dir;
  try {
    const fs::path home = files::home_directory().value_or(fs::current_path());
    agent_dir = user_home_dir(home / ".quenlor", *user) / "agents" / std::string(workspace_id) / std::string(project_id);
  } catch (const std::exception&) {
    return trimmed;
  }
  std::string_view path_text = trimmed;
  if (path_text.starts_with("file://")) path_text.remove_prefix(7);
  std::error_code error;
  const fs::path root = fs::canonical(agent_dir, error);
  if (error) return trimmed;
  const fs::path named(path_text);
  const fs::path file = fs::canonical(named.is_absolute() ? named : root / named, error);
  if (error || !within(root, file)) return trimmed;
  if (auto text = read_capped_text(file, kMaxScriptFileBytes)) return std::move(*text);
  return trimmed;
}

std::optional<codec::JsonValue> parse_tool_result_json(const codec::JsonValue& result) {
  const codec::JsonValue* structured = member(result, "structuredContent");
  if (structured == nullptr) structured = member(result, "structured_content");
  if (structured != nullptr && !structured->is_null() && !(structured->is_array() && structured->empty()) &&
      !(structured->is_object() && structured->empty())) {
    return *structured;
  }
  const codec::JsonValue* content = member(result, "content");
  if (content == nullptr || !content->is_array()) return std::nullopt;
  for (const auto& block : *content) {
    const codec::JsonValue* text = member(block, "text");
    if (text == nullptr || !text->is_string()) continue;
    const std::string_view body = trim(text->get_ref<const std::string&>());
    if (body.empty()) continue;
    auto parsed = codec::JsonValue::parse(body, nullptr, false);
    if (!parsed.is_discarded()) return parsed;
  }
  return std::nullopt;
}

std::optional<CreatedDocumentContext> extract_created_document_context(const ordano::McpToolCallEndEvent& event) {
  const auto* result = std::get_if<ordano::mcp::CallToolResult>(&event.result.value);
  if (result == nullptr || result->is_error == true) return std::nullopt;
  const std::string& tool = event.invocation.tool;
  bool book_change = is_book_change_name(tool);
  if (!book_change && matches_tool(tool, "trigger_ui_action") && event.invocation.arguments) {
    const codec::JsonValue* name = member(event.invocation.arguments->value(), "name");
    book_change = name != nullptr && name->is_string() && is_book_change_name(name->get_ref<const std::string&>());
  }
  if (!book_change) return std::nullopt;
  auto read = parse_tool_result_json(codec::to_json_value(*result));
  if (!read) return std::nullopt;
  const codec::JsonValue* id = member(*read, "document_id");
  if (id == nullptr) id = member(*read, "documentId");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const std::string_view document_id = trim(id->get_ref<const std::string&>());
  if (document_id.empty()) return std::nullopt;
  std::optional<std::string> title;
  const codec::JsonValue* given = member(*read, "title");
  if (given != nullptr && given->is_string()) {
    if (auto t = trim(given->get_ref<const std::string&>()); !t.empty()) title = std::string(t);
  } else if (event.invocation.arguments) {
    const codec::JsonValue* parameters = member(event.invocation.arguments->value(), "parameters");
    const codec::JsonValue* from_args = parameters != nullptr ? member(*parameters, "title") : nullptr;
    if (from_args != nullptr && from_args->is_string()) {
      if (auto t = trim(from_args->get_ref<const std::string&>()); !t.empty()) title = std::string(t);
    }
  }
  return CreatedDocumentContext{tool, event.call_id, std::string(document_id), std::move(title),
                                std::chrono::system_clock::now()};
}

}  // namespace quenlor::app

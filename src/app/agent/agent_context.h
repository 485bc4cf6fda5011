#pragma once
// AgentContext: what one agent conversation did that later steps of the
// same conversation refer to loosely ("the latest backtest", "the portfolio
// tab"): its formula runs, the book documents it made or changed, the
// tickers the user pointed at and the workbench tabs opened for it. Kept
// newest first, each queue bounded; only in memory, for the conversation's
// life. Shared by the conversation's event handling and the UI action
// commands behind the conversation's async mutex: every member here runs
// under that lock and never waits.
//
// Recording: an entry that a new one replaces (same call id, same document
// id, same text, same tab id) leaves its place, the new one goes to the
// front, and the oldest beyond the bound are dropped:
//   zir_runs 32, created_documents 16, symbols 32, tabs 64.
//
// The readers of tool results (parse_tool_result_json,
// extract_created_document_context) touch no shared state; neither fails.
//
// resolve_script_source_from_ref: a reference is inline script text (it
// holds a line feed), a library script's name, or a file in the
// conversation's agent folder ("file://" allowed in front); whatever cannot
// be resolved -- no user, a path leading outside the folder, a missing or
// unreadable file, one above the engine's script size cap, text that is no
// UTF-8 -- is the trimmed reference itself. Never fails.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_text_writer.h"
#include "ordano/records/mcp_events.h"

namespace quenlor::app {

struct AppState;

enum class ZirRunType : std::uint8_t { Backtest, Scan, Explore, Analyze };
// "Backtest", "Scan", "Explore", "Analyze".
std::string_view zir_run_type_name(ZirRunType type) noexcept;

struct ZirRunContext {
  std::string tool_name;
  std::string call_id;
  std::string script_ref;
  std::string script_source;
  codec::JsonValue arguments = codec::JsonValue::object();
  std::optional<codec::JsonValue> result;
  std::chrono::system_clock::time_point recorded_at;
  ZirRunType run_type = ZirRunType::Backtest;
};

struct CreatedDocumentContext {
  std::string tool_name;
  std::string call_id;
  std::string document_id;  // trimmed, never empty
  std::optional<std::string> title;  // trimmed, never empty when present
  std::chrono::system_clock::time_point created_at;
};

enum class UiTabKind : std::uint8_t { Chart, Dashboard, Portfolio };

struct UiTabRef {
  std::string tab_id;
  std::optional<std::string> name;
  std::chrono::system_clock::time_point tracked_at;
  UiTabKind kind = UiTabKind::Chart;
};

inline constexpr std::size_t kMaxContextZirRuns = 32;
inline constexpr std::size_t kMaxContextDocuments = 16;
inline constexpr std::size_t kMaxContextSymbols = 32;
inline constexpr std::size_t kMaxContextTabs = 64;

class AgentContext {
 public:
  // The ids in their canonical lower-case hyphenated text.
  AgentContext(std::string workspace_id, std::string project_id)
      : workspace_id_(std::move(workspace_id)), project_id_(std::move(project_id)) {}

  void push_zir_run(ZirRunContext run);
  // Trimmed, then every leading "$" removed; nothing left records nothing.
  void track_symbol(std::string_view symbol);
  void push_created_document(CreatedDocumentContext document);
  void track_tab(std::string tab_id, UiTabKind kind, std::optional<std::string> name);

  const std::deque<ZirRunContext>& zir_runs() const { return zir_runs_; }
  const std::deque<CreatedDocumentContext>& created_documents() const { return created_documents_; }
  const std::deque<std::string>& symbols() const { return symbols_; }
  const std::deque<UiTabRef>& tabs() const { return tabs_; }
  const std::string& workspace_id() const { return workspace_id_; }
  const std::string& project_id() const { return project_id_; }

 private:
  std::deque<ZirRunContext> zir_runs_;
  std::deque<CreatedDocumentContext> created_documents_;
  std::deque<std::string> symbols_;
  std::deque<UiTabRef> tabs_;
  std::string workspace_id_;
  std::string project_id_;
};

// The script a tool call's "script" argument names (see above). Reads the
// signed-in user from `state` (none: the reference) and the library only
// when its lock is free.
std::string resolve_script_source_from_ref(const AppState* state, std::string_view workspace_id,
                                           std::string_view project_id, std::string_view reference);

// The structured content when it is neither null nor an empty array or
// object ("structuredContent", else "structured_content"); else the first
// text part of "content" that reads whole as JSON (trimmed, blank ones
// skipped); else nothing.
std::optional<codec::JsonValue> parse_tool_result_json(const codec::JsonValue& result);

// A successful book change ("vesko_book_create_document",
// "vesko_book_update_document", alone or after "<server>__", or
// "trigger_ui_action" whose "name" argument is one of them) as the
// document it made or changed; nothing otherwise.
std::optional<CreatedDocumentContext> extract_created_document_context(const ordano::McpToolCallEndEvent& event);

}  // namespace quenlor::app

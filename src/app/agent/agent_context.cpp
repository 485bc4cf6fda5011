/*
 * Keeps a conversation's recent runs, documents, symbols and tabs, and turns a loose script
 * reference into source text. The recording methods all go through record_front and differ mainly
 * in the test that decides when two entries are the same. Script resolution tries inline text,
 * then the library, then a file under the signed-in user's agent folder, and falls back to the
 * trimmed reference at each step that gives up.
 */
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
  // Runs before the push because the test still needs the entry that the push moves from. It also
  // frees a place first: repeating one of 32 entries in a queue bounded at 32 leaves 31, then 32,
  // so nothing else is dropped.
  std::erase_if(queue, [&](const T& old) { return same(old, entry); });
  queue.push_front(std::move(entry));
  while (queue.size() > bound) queue.pop_back();
}


// Whether `path` lies under `root`, compared component by component.
bool within(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  // Whole components are compared, so root /a/b refuses /a/bc, which a plain text prefix test
  // would accept. A path equal to the root passes.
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
  // Checked before reading, so an oversized file is never loaded; a file of exactly the cap
  // passes.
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
  std::string_view text = codec::trim_unicode_white_space(symbol);
  while (!text.empty() && text.front() == '$') text.remove_prefix(1);
  if (text.empty()) return;
  record_front(symbols_, std::string(text), kMaxContextSymbols,
               [](const std::string& a, const std::string& b) { return a == b; });
}

void AgentContext::push_created_document(CreatedDocumentContext document) {
  record_front(created_documents_, std::move(document), kMaxContextDocuments,
               [](const CreatedDocumentContext& a, const CreatedDocumentContext& b) {
                 // Either id is enough, so one push can remove two entries: with (c1, d1) and (c2,
                 // d2) held, pushing call c1 with document d2 drops both.
                 return a.document_id == b.document_id || a.call_id == b.call_id;
               });
}

void AgentContext::track_tab(std::string tab_id, UiTabKind kind, std::optional<std::string> name) {
  // Tracking a known tab again replaces its name, kind and time, even when the new name is absent.
  UiTabRef tab{std::move(tab_id), std::move(name), std::chrono::system_clock::now(), kind};
  record_front(tabs_, std::move(tab), kMaxContextTabs,
               [](const UiTabRef& a, const UiTabRef& b) { return a.tab_id == b.tab_id; });
}

std::string resolve_script_source_from_ref(const AppState* state, std::string_view workspace_id,
                                           std::string_view project_id, std::string_view reference) {
  const std::string trimmed(codec::trim_unicode_white_space(reference));
  if (trimmed.empty()) return {};
  // Tested after trimming, so a name with a trailing line feed is still looked up.
  if (trimmed.find('\n') != std::string::npos) return trimmed;
  if (state == nullptr) return trimmed;
  // A busy lock skips the library instead of waiting, and the reference is then tried as a file.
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
  // Both paths are made canonical, so links and ".." are resolved before within compares them.
  const fs::path root = fs::canonical(agent_dir, error);
  if (error) return trimmed;
  const fs::path named(path_text);
  const fs::path file = fs::canonical(named.is_absolute() ? named : root / named, error);
  if (error || !within(root, file)) return trimmed;
  if (auto text = read_capped_text(file, kMaxScriptFileBytes)) return std::move(*text);
  return trimmed;
}

}  // namespace quenlor::app

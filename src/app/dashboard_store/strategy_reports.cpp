/*
 * Stores strategy reports as encrypted files that are written once and then only read, compared or
 * purged. A report's id, workspace and project are hashed into its file name, so a lookup needs no
 * index, and the stored identity is checked again after decryption. Saving publishes a finished
 * file under that name with a hard link; if the name is taken, the stored report is read back and
 * must equal the new one. The functions at the end find the signed-in user's folder and key and
 * pass them to those working on an explicit folder.
 */
#include "app/dashboard_store/strategy_reports.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <sodium.h>

#include "app/dashboard_store/store_files.h"
#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_text_writer.h"
#include "common/file_io.h"
#include "common/uuid.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// True for both signed and unsigned integers, which nlohmann keeps as two separate types.
bool integer_kind(const JsonValue& v) { return v.is_number_integer(); }

StrategyReportSnapshot read_snapshot_file(const MasterKey& key, const std::filesystem::path& path) {
  return store_files::secure(
      [&] { return read_encrypted_json<StrategyReportSnapshot>(key, purposes::kStrategyReports, path); });
}

// Step 2 of a save, also after a link that found the report there.
void accept_if_equal(const std::filesystem::path& base, const MasterKey& key, const StrategyReportSnapshot& snapshot) {
  // Reads through the checked path, so an existing file that can't be decrypted or holds another
  // identity makes the save fail instead of being replaced.
  const StrategyReportSnapshot stored = read_report_at(base, key, snapshot.report_id, snapshot.scope);
  if (!same_snapshot(stored, snapshot)) throw AppError(std::string(kDifferentResultText));
}

}  // namespace

// Integers are settled first because the same number may be held as signed or unsigned, depending
// on how the value was built; the type check further down would call those different.
bool json_structurally_equal(const JsonValue& a, const JsonValue& b) {
  if (integer_kind(a) && integer_kind(b)) {
    if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
    // One unsigned, one signed: equal only for the same non-negative value.
    const JsonValue& s = a.is_number_unsigned() ? b : a;
    const JsonValue& u = a.is_number_unsigned() ? a : b;
    const auto sv = s.get<std::int64_t>();
    // The sign test must come before the cast: -1 cast to 64 unsigned bits is 18446744073709551615
    // and would equal that unsigned value.
    return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
  }
  // Also keeps 1 and 1.0 apart, which nlohmann's own == would treat as equal.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    // With equal sizes and unique keys, finding each key of `a` in `b` is enough; no second pass
    // from `b` is needed.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !json_structurally_equal(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_structurally_equal(a[i], b[i])) return false;
    }
    return true;
  }
  // Only strings, booleans, null, floating-point numbers and other scalar kinds of one type get
  // here.
  return a == b;
}

bool same_snapshot(const StrategyReportSnapshot& a, const StrategyReportSnapshot& b) {
  if (a.version != b.version || a.report_id != b.report_id || !(a.scope == b.scope) || a.runtime_id != b.runtime_id ||
      a.script_source != b.script_source || !json_structurally_equal(a.arguments, b.arguments) ||
      !json_structurally_equal(a.result, b.result) || !json_structurally_equal(a.dashboard, b.dashboard) ||
      a.datasets.size() != b.datasets.size()) {
    return false;
  }
  // Sizes were compared above, so a one-way lookup covers both maps whatever their iteration
  // order.
  for (const auto& [id, value] : a.datasets) {
    const auto other = b.datasets.find(id);
    if (other == b.datasets.end() || !json_structurally_equal(value, other->second)) return false;
  }
  return true;
}

// JSON quoting keeps the borders between the parts clear: "a,b" with "c" gives ["a,b","c",...]
// while "a" with "b,c" gives ["a","b,c",...]. The text feeds the file name, so changing its format
// would make saved reports unfindable.
std::string report_identity_text(std::string_view report_id, const StrategyReportScope& scope) {
  std::string out = "[";
  codec::append_json_string(out, report_id);
  out.push_back(',');
  codec::append_json_string(out, scope.workspace);
  out.push_back(',');
  codec::append_json_string(out, scope.project);
  out.push_back(']');
  return out;
}

std::filesystem::path report_path(const std::filesystem::path& base, std::string_view report_id,
                                  const StrategyReportScope& scope) {
  if (report_id.empty() || scope.workspace.empty() || scope.project.empty()) {
    throw AppError("Saved report identity and scope are required");
  }
  const std::string identity = report_identity_text(report_id, scope);
  // The 32-byte digest becomes 64 hex digits, so slashes or great length in an id never reach the
  // file name.
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(identity.data()), identity.size());
  return base / "strategy-reports" / (lower_hex(digest) + ".enc");
}

StrategyReportSnapshot read_report_at(const std::filesystem::path& base, const MasterKey& key,
                                      std::string_view report_id, const StrategyReportScope& scope) {
  const auto path = report_path(base, report_id, scope);
  if (!store_files::exists(path)) throw AppError(std::string(kUnavailableReportText));
  StrategyReportSnapshot snapshot = read_snapshot_file(key, path);
  // The file name only says where to look; this checks what was found, for instance a report file
  // copied under another report's name.
  if (snapshot.version != 1 || snapshot.report_id != report_id || !(snapshot.scope == scope)) {
    throw AppError("Saved report identity does not match its requested scope");
  }
  return snapshot;
}

void save_report_at(const std::filesystem::path& base, const MasterKey& key, const StrategyReportSnapshot& snapshot) {
  const auto path = report_path(base, snapshot.report_id, snapshot.scope);
  // A shortcut for the usual repeat save. It does not decide the race between two saves; the link
  // below does.
  if (store_files::exists(path)) {
    accept_if_equal(base, key, snapshot);
    return;
  }
  const auto folder = path.parent_path();
  if (folder.empty()) throw AppError("Invalid report path");
  if (const int code = files::create_folders(folder, 0700); code != 0) throw AppError(files::error_text(code));
  std::string text;
  // Serialised before anything is staged, and caught here because store_files::secure translates
  // only the secure storage's errors.
  try {
    text = codec::to_json_text(snapshot);
  } catch (const codec::CodecError& e) {
    throw AppError(e.what());
  }
  // Staged in the report's own folder because a hard link can't cross file systems; the fresh UUID
  // keeps parallel saves from sharing a staged file.
  const auto staged = folder / (".report-" + new_uuid_v4() + ".enc");
  store_files::secure([&] { write_encrypted_text(key, purposes::kStrategyReports, staged, text); });
  const int linked = ::link(staged.c_str(), path.c_str());
  // Saved at once, since the removal that follows may overwrite errno.
  const int link_error = linked == 0 ? 0 : errno;
  std::error_code ignored;
  // Runs whether or not the link worked. After a successful link the data lives on under the
  // report's name, as only the staged name goes away.
  std::filesystem::remove(staged, ignored);
  if (linked == 0) return;
  // Another save took the name after the check at the top; an equal report still counts as saved.
  if (link_error == EEXIST) {
    accept_if_equal(base, key, snapshot);
    return;
  }
  throw AppError(files::error_text(link_error));
}

// Deletes the readable reports whose workspace is not in the set and returns how many. An empty
// set therefore removes every report this key can read.
std::uint64_t purge_reports_at(const std::filesystem::path& base, const MasterKey& key,
                               const std::set<std::string, std::less<>>& live_workspaces) {
  const auto folder = base / "strategy-reports";
  if (!store_files::exists(folder)) return 0;
  std::uint64_t deleted = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) throw AppError(ec.message());
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) throw AppError(ec.message());
    const auto& path = it->path();
    // Staged files end in ".enc" too, so one left by an interrupted save is judged by its
    // workspace like a finished report.
    if (path.extension() != ".enc") continue;
    StrategyReportSnapshot snapshot;
    try {
      snapshot = read_snapshot_file(key, path);
    } catch (const std::exception&) {
      continue;  // unreadable files are kept: they may be another key's
    }
    // The workspace is known only from the decrypted content, as the file name is a hash; hence
    // each candidate is read first.
    if (!live_workspaces.empty() && live_workspaces.contains(snapshot.scope.workspace)) continue;
    std::error_code removal;
    // remove() answers false without an error when the file is already gone, which is reported as
    // ENOENT. The throw ends the purge, but earlier deletions stand.
    if (!std::filesystem::remove(path, removal) || removal) {
      throw AppError("failed to delete " + path.string() + ": " +
                     (removal ? removal.message() : files::error_text(ENOENT)));
    }
    ++deleted;
  }
  // A failed increment can leave the iterator at its end, which leaves the loop before the check
  // inside it runs.
  if (ec) throw AppError(ec.message());
  return deleted;
}

// Reports live under the home directory's ".quenlor" folder, not under the app's data folder that
// user_store_dir uses. The user is resolved first, so a missing sign-in is reported before a
// missing home directory.
ReportUserContext report_user_context(const AppState& state) {
  UserContext user = state.require_user_context();
  const auto home = files::home_directory();
  if (!home) throw AppError("Home directory unavailable");
  auto base = store_files::secure([&] { return user_home_dir(*home / ".quenlor", user.user_id); });
  return {std::move(base), std::move(user.master_key)};
}

StrategyReportSnapshot load_strategy_report(const AppState& state, std::string_view report_id,
                                            const StrategyReportScope& scope) {
  const ReportUserContext user = report_user_context(state);
  return read_report_at(user.base, *user.key, report_id, scope);
}

void save_strategy_report(const AppState& state, const StrategyReportSnapshot& snapshot) {
  const ReportUserContext user = report_user_context(state);
  save_report_at(user.base, *user.key, snapshot);
}

// The caller must pass the full set of live workspaces: reports of any workspace left out are
// deleted, not skipped.
std::uint64_t purge_strategy_reports_outside_workspaces(const AppState& state,
                                                        const std::set<std::string, std::less<>>& live_workspaces) {
  const ReportUserContext user = report_user_context(state);
  return purge_reports_at(user.base, *user.key, live_workspaces);
}

}  // namespace quenlor::app

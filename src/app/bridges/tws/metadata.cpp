/*
 * Publishes the bridge's address as a small JSON file, removes it again, and turns the health's
 * status into JSON. The plain write and clear functions look up the standard path and pass it to
 * the _at variants, which do the work. A write goes through folder, text and file in that order
 * and stops at the first failure, so the file is not touched unless the first two succeeded.
 */
#include "app/bridges/tws/metadata.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "app/status/tws_health.h"
#include "common/file_io.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace tws_metadata_detail {

// The folder made or found, ours alone, or the error text.
std::optional<std::string> prepare_folder(const std::filesystem::path& folder) {
  if (const int failed = files::create_folders(folder, 0700)) return folder.string() + ": " + files::error_text(failed);
  struct stat info {};
  // lstat does not follow a link in the last place, so a link to a directory is refused as not a
  // directory. Ownership is tested before chmod, so only a folder of this user has its mode
  // changed.
  if (::lstat(folder.c_str(), &info) != 0) return folder.string() + ": " + files::error_text(errno);
  if (!S_ISDIR(info.st_mode)) return folder.string() + ": not a directory";
  if (info.st_uid != ::geteuid()) return folder.string() + ": the folder belongs to another user";
  // The mask includes the set-id and sticky bits, so 0755 and 01700 are both reset to 0700, and a
  // folder already at 0700 is left alone.
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return folder.string() + ": " + files::error_text(errno);
  }
  return std::nullopt;
}

}  // namespace tws_metadata_detail

std::optional<std::filesystem::path> tws_bridge_metadata_path() {
  const std::optional<std::filesystem::path> home = files::home_directory();
  if (!home) return std::nullopt;
  return *home / ".quenlor" / "runtime" / "tws-bridge.json";
}

std::string tws_bridge_metadata_text(std::string_view tws_host, std::uint16_t tws_port, std::uint16_t pub_port,
                                     std::uint16_t cmd_port) {
  // The ordered variant keeps the keys in the order they are added here; the default json type
  // would sort them by name.
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["bridge_host"] = "127.0.0.1";
  record["pub_port"] = pub_port;
  record["cmd_port"] = cmd_port;
  record["tws_host"] = std::string(tws_host);
  record["tws_port"] = tws_port;
  return record.dump(2);
}

std::optional<std::string> write_tws_bridge_metadata(std::string_view tws_host, std::uint16_t tws_port,
                                                     std::uint16_t pub_port, std::uint16_t cmd_port) {
  return write_tws_bridge_metadata_at(tws_bridge_metadata_path(), tws_host, tws_port, pub_port, cmd_port);
}

void clear_tws_bridge_metadata() { clear_tws_bridge_metadata_at(tws_bridge_metadata_path()); }

std::optional<std::string> write_tws_bridge_metadata_at(const std::optional<std::filesystem::path>& path,
                                                        std::string_view tws_host, std::uint16_t tws_port,
                                                        std::uint16_t pub_port, std::uint16_t cmd_port) {
  // Returns the same empty value as a successful write, so a caller cannot tell the two apart from
  // the result; only the warning shows it.
  if (!path) {
    log::warn("TWS bridge metadata not written: home directory unknown");
    return std::nullopt;
  }
  if (auto failed = tws_metadata_detail::prepare_folder(path->parent_path())) return failed;
  std::string text;
  // dump throws when a string is not valid UTF-8, which tws_host could be. The exception becomes
  // error text like the other failures.
  try {
    text = tws_bridge_metadata_text(tws_host, tws_port, pub_port, cmd_port);
  } catch (const nlohmann::json::exception& e) {
    return std::string(e.what());
  }
  try {
    files::replace_file_atomically(*path, text, 0600);
  } catch (const files::FileError& e) {
    return path->string() + ": " + e.what();
  }
  return std::nullopt;
}

void clear_tws_bridge_metadata_at(const std::optional<std::filesystem::path>& path) {
  if (!path) return;
  // A file that is already gone is the wanted outcome, so clearing twice, or before any write, is
  // harmless.
  if (::unlink(path->c_str()) == 0 || errno == ENOENT) return;
  log::warn("Failed to remove TWS bridge metadata at \"" + path->string() + "\": " + files::error_text(errno));
}

codec::JsonValue tws_status_snapshot(const TwsHealth& health) {
  // The status is taken once, so both fields come from the same reading. The detail key is present
  // even without a detail, as null.
  const TwsStatus status = health.status();
  codec::JsonValue out = codec::JsonValue::object();
  out["status"] = status.status;
  out["detail"] = status.detail ? codec::JsonValue(*status.detail) : codec::JsonValue(nullptr);
  return out;
}

}  // namespace quenlor::app

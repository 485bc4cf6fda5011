/*
 * Works out the application's folders from the environment, with the home directory as the
 * fallback. Data and config are resolved separately, so one may come from its XDG variable and the
 * other from the home.
 */
#include "app/shell/folders.h"

#include <cstdlib>

#include "app/shell/app_error.h"
#include "common/file_io.h"

namespace quenlor::app {
namespace folders_detail {

std::optional<std::filesystem::path> xdg(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  // A relative value is treated as unset, so XDG_DATA_HOME=data leads to the home's folder.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace folders_detail

AppFolders resolve_app_folders() {
  const auto home = files::home_directory();
  AppFolders folders;
  if (const auto data = folders_detail::xdg("XDG_DATA_HOME")) {
    folders.data = *data / "quenlor";
  } else if (home) {
    folders.data = *home / ".local" / "share" / "quenlor";
  } else {
    throw AppError("no application data directory: neither XDG_DATA_HOME nor a home directory is set");
  }
  if (const auto config = folders_detail::xdg("XDG_CONFIG_HOME")) {
    folders.config = *config / "quenlor";
  } else if (home) {
    folders.config = *home / ".config" / "quenlor";
  } else {
    // Reached only when XDG_DATA_HOME gave the data folder, since having neither has already
    // thrown above.
    folders.config = folders.data;
  }
  return folders;
}

std::filesystem::path engine_home() {
  if (auto home = files::quenlor_home()) return *home;
  throw AppError("no home directory");
}

}  // namespace quenlor::app

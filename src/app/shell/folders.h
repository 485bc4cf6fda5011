#pragma once
// The application's folders, the same for every area:
//   D, data:   $XDG_DATA_HOME/quenlor, else ~/.local/share/quenlor
//   C, config: $XDG_CONFIG_HOME/quenlor, else ~/.config/quenlor; D when
//              neither gives one
//   the agent and engine home: $QUENLOR_HOME, else ~/.quenlor
//              (common/file_io.h, quenlor_home())
// An XDG variable counts only when it holds an absolute path. Nothing is
// created here.

#include <filesystem>
#include <optional>

namespace quenlor::app {

struct AppFolders {
  std::filesystem::path data;
  std::filesystem::path config;
};

// Throws AppError "no application data directory: neither XDG_DATA_HOME nor
// a home directory is set" when D cannot be resolved.
AppFolders resolve_app_folders();

// The engine home, or the error above's kind ("no home directory").
std::filesystem::path engine_home();

}  // namespace quenlor::app

#pragma once
// The images under icons/, compiled into the program by
// cmake/embed_dir.cmake (the tray's and the windows' icon).

#include <span>
#include <string_view>

namespace quenlor::app::icons {

struct EmbeddedFile {
  std::string_view path;
  std::span<const unsigned char> bytes;
};

struct EmbeddedDir {
  std::string_view path;
  std::span<const EmbeddedFile> files;
  std::span<const EmbeddedDir> dirs;
};

const EmbeddedDir& icons_dir();

}  // namespace quenlor::app::icons

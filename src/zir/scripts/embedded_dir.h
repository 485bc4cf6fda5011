#pragma once
// A read-only directory tree compiled into the executable. The build turns
// src/zir/scripts/library/ into one of these (cmake/embed_dir.cmake), so the script
// library never touches the file system at run time.
#include <span>
#include <string_view>

namespace zir {

struct EmbeddedFile {
  // Complete path relative to the tree's root, "/" between components,
  // for example "indicators/Oscillators/RSI.zir".
  std::string_view path;
  std::span<const unsigned char> contents;
};

struct EmbeddedDir {
  // Complete path relative to the root ("" for the root itself).
  std::string_view path;
  std::span<const EmbeddedFile> files;
  std::span<const EmbeddedDir> dirs;
};

// The script library's tree (generated at build time).
const EmbeddedDir& scripts_dir();

}  // namespace zir

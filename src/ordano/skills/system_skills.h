#pragma once
// The system skills: three skills of our own (plan, skill-creator,
// skill-installer) compiled into the program as a directory tree
// (generated at build time from src/ordano/skills/system/), and copied into
// HOME/skills/.system, the root the loader searches with scope system.
//
// The copy is rewritten only when the embedded set changes: the marker file
// HOME/skills/.system/.ordano-system-skills.marker holds a fingerprint of
// the set and a line feed. The fingerprint is SipHash-1-3 under zero keys
// of "v1", 0xFF, then for each top-level entry in byte order its name,
// 0xFF and (for a directory) the 8-byte little-endian 0, written in
// lower-case hex without leading zeros. It covers the top-level names only.
//
// Errors: install_system_skills and write_embedded_dir return a
// SystemSkillsError, whose text is "io error while ACTION: E" (E the
// system's text); files already written stay and the marker is left
// unwritten, so the next start tries again. Nothing here throws.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ordano {

struct EmbeddedFile {
  std::string_view path;  // relative to the tree's root, "/" between components
  std::span<const unsigned char> contents;
};

struct EmbeddedDir {
  std::string_view path;  // relative to the tree's root ("" for the root)
  std::span<const EmbeddedFile> files;
  std::span<const EmbeddedDir> dirs;
};

// The embedded tree (generated).
const EmbeddedDir& system_skills_dir();

inline constexpr std::string_view kSystemSkillsDirName = ".system";
inline constexpr std::string_view kSystemSkillsMarkerName = ".ordano-system-skills.marker";
// HOME/skills/.ordano-system-skills.lock: held (flock) by the install that
// is checking or rewriting the set; another waits for it (30 s at most).
inline constexpr std::string_view kSystemSkillsLockName = ".ordano-system-skills.lock";

struct SystemSkillsError {
  std::string action;
  std::string cause;  // the I/O error's text
  std::string message() const { return "io error while " + action + ": " + cause; }
};

// HOME/skills/.system, HOME made absolute (the plain join when that fails).
std::filesystem::path system_cache_root_dir(const std::filesystem::path& ordano_home);

// The fingerprint of a tree's top-level entries.
std::string embedded_fingerprint(const EmbeddedDir& tree);

std::optional<SystemSkillsError> install_system_skills(const std::filesystem::path& ordano_home);
std::optional<SystemSkillsError> write_embedded_dir(const EmbeddedDir& dir, const std::filesystem::path& dest);

}  // namespace ordano

/*
 * Puts skill folders and git repositories on disk for tests. add_skill writes the SKILL.md text
 * that skill_md composes, while git_init creates the directory first and throws when the git
 * command fails.
 */
#pragma once
// Skill folders for the skills tests.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace skills_support {

// The most a skill file may hold.
inline constexpr std::size_t kSkillFileBound = std::size_t{1} << 20;

inline std::string skill_md(const std::string& name, const std::string& description = "does things") {
  // Both values enter the front matter unquoted, so YAML syntax in them takes effect.
  return "---\nname: " + name + "\ndescription: " + description + "\n---\nbody\n";
}

inline std::filesystem::path add_skill(const test_support::TempFolder& dir, const std::string& folder,
                                       const std::string& name, const std::string& description = "does things") {
  return dir.file(folder + "/SKILL.md", skill_md(name, description));
}

inline void git_init(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::string command = "git init -q '" + dir.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("git init failed");
}

}  // namespace skills_support

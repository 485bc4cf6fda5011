#pragma once
// SkillsManager: the skills of each working directory, loaded once and kept
// for the manager's life (one per conversation manager, shared by its
// sessions). Creating it installs the system skills into the agent home
// (a failure is logged as "failed to install system skills: E" and the
// manager works with what is on disk).
//
// A lookup copies the cached outcome under the read lock; a miss or a
// forced reload loads without any lock and stores its copy under the write
// lock (two loads of one directory may run at once; the later store wins).
// Keys are working directories as given, compared by path components, so
// "a//b/" and "a/b" are one key. A skill added on disk shows only after a
// forced reload.
//
// Nothing here fails.

#include <filesystem>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ordano/skills/skills.h"

namespace ordano {

class SkillsManager {
 public:
  explicit SkillsManager(std::filesystem::path ordano_home);

  SkillLoadOutcome skills_for_cwd(const std::filesystem::path& cwd);
  SkillLoadOutcome skills_for_cwd_with_options(const std::filesystem::path& cwd, bool force_reload);

  // The list-skills answer: one entry per directory, in the order given.
  std::vector<SkillsListEntry> list_skills(const std::vector<std::filesystem::path>& cwds, bool force_reload);

  const std::filesystem::path& ordano_home() const noexcept { return home_; }

 private:
  std::filesystem::path home_;
  std::shared_mutex lock_;
  std::map<std::vector<std::string>, SkillLoadOutcome> cache_;
};

}  // namespace ordano

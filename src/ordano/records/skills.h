#pragma once
// The answer to a request for the skills of some working directories:
// ListSkillsResponseEvent, the payload of "list_skills_response", one
// SkillsListEntry per directory in the order asked, each with its skills
// and the skill files that failed to load.
//
// Lists are always written, empty ones as []; a missing list fails ("missing
// field `errors`"): none has a default. "short_description" is left out
// when absent and sits between "description" and "path" otherwise; the
// positional form may end where it would stand. SkillScope is "user",
// "repo", "system" or "admin", exactly ("Repo" fails listing the four), or
// the one-member object {"repo": null}.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/path_codec.h"
#include "ordano/records/record_rules.h"

namespace ordano {

enum class SkillScope { User, Repo, System, Admin };

constexpr auto enum_table(SkillScope) {
  return quenlor::codec::enumeration<SkillScope>("SkillScope", {{SkillScope::User, "User", "user"},
                                                               {SkillScope::Repo, "Repo", "repo"},
                                                               {SkillScope::System, "System", "system"},
                                                               {SkillScope::Admin, "Admin", "admin"}})
      .with_empty_map_as_unit();
}

struct SkillMetadata {
  std::string name;
  std::string description;
  std::optional<std::string> short_description;
  std::filesystem::path path;  // the skill's SKILL.md
  SkillScope scope = SkillScope::User;
  QUENLOR_RECORD(SkillMetadata,
                 QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(description, "description"),
                 QUENLOR_FIELD(short_description, "short_description"),
                 QUENLOR_FIELD(path, "path"),
                 QUENLOR_FIELD(scope, "scope"))
  bool operator==(const SkillMetadata&) const = default;
};

struct SkillErrorInfo {
  std::filesystem::path path;
  std::string message;
  QUENLOR_RECORD(SkillErrorInfo, QUENLOR_FIELD(path, "path"), QUENLOR_FIELD(message, "message"))
  bool operator==(const SkillErrorInfo&) const = default;
};

struct SkillsListEntry {
  std::filesystem::path cwd;
  std::vector<SkillMetadata> skills;
  std::vector<SkillErrorInfo> errors;
  QUENLOR_RECORD(SkillsListEntry,
                 QUENLOR_FIELD(cwd, "cwd"),
                 QUENLOR_FIELD(skills, "skills"),
                 QUENLOR_FIELD(errors, "errors"))
  bool operator==(const SkillsListEntry&) const = default;
};

struct ListSkillsResponseEvent {
  static constexpr std::string_view event_tag = "list_skills_response";

  std::vector<SkillsListEntry> skills;
  QUENLOR_RECORD(ListSkillsResponseEvent, QUENLOR_FIELD(skills, "skills"))
  bool operator==(const ListSkillsResponseEvent&) const = default;
};

}  // namespace ordano

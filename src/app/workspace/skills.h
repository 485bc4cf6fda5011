#pragma once
// The skills catalogue of the web view: named, ready-made agent tasks in
// categories, published by the maker's API for the signed-in user.
//
//   fetch_skills_metadata {"category"?: string|null} -> GroupedSkillsResponse
//
// One GET <base>/skills/metadata[?category=<trimmed, percent-encoded>] with
// Accept, X-Quenlor-Email and the bearer token, 3 s for the whole exchange.
// The base is QUENLOR_BASE_URL when it is set and not blank (used as it
// stands, its trailing "/" dropped for the URL only), else
// https://api.quenlor.com/v1.
//
// Outcomes: signed out, require_context's error and no request. A failed
// request, 429, 5xx or a 2xx body that is no catalogue: the warning "Skill
// metadata unavailable; using local schema: <reason>" and the outage
// fallback: the last answer with "success" true stored under the call's key
// (e-mail "|" base as configured "|" trimmed category), else the built-in
// catalogue restricted to the category. A valid 2xx catalogue is returned
// as sent, and stored first when its "success" is true. Any other status:
// {"success":false,"categories":[],"total_skills":0,"error":"API error: 404
// Not Found"}, the store untouched.
//
// The store lives for the process and keeps at most 256 keys (one per
// distinct category the view asks for), dropping the oldest stored first.

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"

namespace quenlor::async {
class BlockingPool;
}

namespace quenlor::app {

class AuthManager;
class CommandRegistry;

struct SkillCommand {
  std::string label;
  std::optional<std::string> description;
  std::optional<std::string> icon;
  // Carried to the view untouched, keys in the order read.
  std::optional<codec::JsonValue> config_form;
  QUENLOR_RECORD(SkillCommand, QUENLOR_FIELD(label, "label"), QUENLOR_FIELD(description, "description"),
                 QUENLOR_FIELD(icon, "icon"), QUENLOR_FIELD(config_form, "config_form"))
  bool operator==(const SkillCommand&) const = default;
};

struct SkillMetadata {
  std::string name;
  std::string category;
  SkillCommand command;
  QUENLOR_RECORD(SkillMetadata, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(category, "category"),
                 QUENLOR_FIELD(command, "command"))
  bool operator==(const SkillMetadata&) const = default;
};

struct SkillCategory {
  std::string name;
  std::string display_name;
  std::vector<SkillMetadata> skills;
  QUENLOR_RECORD(SkillCategory, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(display_name, "display_name"),
                 QUENLOR_FIELD(skills, "skills"))
  bool operator==(const SkillCategory&) const = default;
};

struct GroupedSkillsResponse {
  bool success = false;
  std::vector<SkillCategory> categories;
  std::uint64_t total_skills = 0;
  std::optional<std::string> error;
  QUENLOR_RECORD(GroupedSkillsResponse, QUENLOR_FIELD(success, "success"), QUENLOR_FIELD(categories, "categories"),
                 QUENLOR_FIELD(total_skills, "total_skills"), QUENLOR_FIELD(error, "error"))
  bool operator==(const GroupedSkillsResponse&) const = default;
};

// The built-in catalogue's text (skills_catalogue.json, embedded at build time).
extern const std::string_view kBundledSkillsCatalogue;

// The built-in catalogue, parsed afresh, restricted to the categories named
// exactly the trimmed category when one is given (and "total_skills" then
// counting theirs). AppError "Invalid bundled skill metadata: ..." when it
// does not read.
GroupedSkillsResponse bundled_metadata(const std::optional<std::string>& category);
// The same from another text (the tests' broken catalogue).
GroupedSkillsResponse bundled_metadata_from(std::string_view text, const std::optional<std::string>& category);

// QUENLOR_BASE_URL when set and not blank, else the default.
std::string skills_base_url();
// "<base without trailing '/'>/skills/metadata[?category=...]".
std::string skills_request_url(std::string_view base, const std::optional<std::string>& category);
// "<email>|<base as configured>|<trimmed category>".
std::string skills_cache_key(std::string_view email, std::string_view base, const std::optional<std::string>& category);

// Answers with "success" true by cache key, the oldest dropped beyond the
// capacity. The lock is held for one lookup or insertion only.
class SkillsMetadataCache {
 public:
  explicit SkillsMetadataCache(std::size_t capacity = 256) : capacity_(capacity) {}
  void insert(const std::string& key, GroupedSkillsResponse answer);
  std::optional<GroupedSkillsResponse> find(const std::string& key) const;
  std::size_t size() const;

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<std::string> order_;  // oldest first
  std::map<std::string, std::pair<GroupedSkillsResponse, std::list<std::string>::iterator>> entries_;
};

// The process's store.
SkillsMetadataCache& metadata_cache();

boost::asio::awaitable<GroupedSkillsResponse> fetch_skills_metadata(AuthManager& auth, async::BlockingPool& pool,
                                                                    std::optional<std::string> category);

void install_skills(CommandRegistry& commands);

}  // namespace quenlor::app

/*
 * Turns one command call into a skills catalogue, using the network first and local data when the
 * network gives nothing usable. fetch_skills_metadata derives the URL and the cache key from the
 * same base and category, sends one GET on the blocking pool and sorts the outcome by status and
 * body. A good answer passes through the process-wide SkillsMetadataCache on its way out, and an
 * outage reads that cache back under the same key before parsing the built-in text. The cache
 * guards its map and its age list with one mutex, so concurrent calls may share it.
 */
#include "app/workspace/skills.h"

#include <cstdlib>
#include <stdexcept>

#include "app/account/account_commands.h"
#include "app/account/auth_manager.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/utf8.h"
#include "common/http/http_async.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace skills_detail {

constexpr const char* kDefaultSkillsBaseUrl = "https://api.quenlor.com/v1";
constexpr http::Milliseconds kSkillsTimeout{3'000};

// The trimmed category, nothing when it is absent or blank.
std::optional<std::string> trimmed(const std::optional<std::string>& category) {
  if (!category) return std::nullopt;
  const std::string_view text = codec::trim_unicode_white_space(*category);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The store comes before the built-in text because it holds what the API last sent for this user,
// base and category. The key must match whole: an answer stored without a category does not serve
// a call that names one.
boost::asio::awaitable<GroupedSkillsResponse> outage_fallback(const std::string& key, const std::string& reason,
                                                              const std::optional<std::string>& category) {
  log::warn("Skill metadata unavailable; using local schema: " + reason);
  if (auto stored = metadata_cache().find(key)) co_return std::move(*stored);
  co_return bundled_metadata(category);
}

GroupedSkillsResponse api_error(int status) {
  GroupedSkillsResponse out;
  out.success = false;
  out.error = "API error: " + http::status_code_text(status);
  return out;
}

}  // namespace skills_detail

using namespace skills_detail;

// With a category, the total is recounted from what is left: categories of 3 and 4 skills
// restricted to the first give 3. A category that matches nothing gives an empty list and 0, not
// an error. Without one, the total stays as the text states it.
GroupedSkillsResponse bundled_metadata_from(std::string_view text, const std::optional<std::string>& category) {
  GroupedSkillsResponse catalogue;
  try {
    catalogue = codec::read_json_text<GroupedSkillsResponse>(text);
  } catch (const codec::CodecError& e) {
    throw AppError(std::string("Invalid bundled skill metadata: ") + e.what());
  }
  if (const auto wanted = trimmed(category)) {
    std::erase_if(catalogue.categories, [&](const SkillCategory& c) { return c.name != *wanted; });
    catalogue.total_skills = 0;
    for (const SkillCategory& c : catalogue.categories) catalogue.total_skills += c.skills.size();
  }
  return catalogue;
}

GroupedSkillsResponse bundled_metadata(const std::optional<std::string>& category) {
  return bundled_metadata_from(kBundledSkillsCatalogue, category);
}

std::string skills_base_url() {
  const char* set = std::getenv("QUENLOR_BASE_URL");
  // The null test must come first, as the other two read the text. A value that is not valid UTF-8
  // counts as unset.
  if (set != nullptr && codec::is_valid_utf8(set) && !codec::trim_unicode_white_space(set).empty()) return set;
  return kDefaultSkillsBaseUrl;
}

std::string skills_request_url(std::string_view base, const std::optional<std::string>& category) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  std::string url = std::string(base) + "/skills/metadata";
  // A blank category adds no parameter, so it asks for the same URL as an absent one.
  if (const auto wanted = trimmed(category)) url += "?category=" + http::encode_query_component(*wanted);
  return url;
}

std::string skills_cache_key(std::string_view email, std::string_view base, const std::optional<std::string>& category) {
  // The base keeps its trailing slash here, so "x" and "x/" have separate entries although they
  // lead to the same URL. Absent and blank categories share the key that ends in "|".
  return std::string(email) + "|" + std::string(base) + "|" + trimmed(category).value_or("");
}

void SkillsMetadataCache::insert(const std::string& key, GroupedSkillsResponse answer) {
  std::lock_guard held(mutex_);
  if (auto found = entries_.find(key); found != entries_.end()) {
    // The list node goes first, while the map entry that holds its iterator still exists. Taking
    // the old entry out before the capacity check lets a key be replaced in a full store without
    // pushing out another, and makes it the newest.
    order_.erase(found->second.second);
    entries_.erase(found);
  }
  // With capacity 2 and a, b stored, adding c drops a. Had a been stored again before that, the
  // order would be b, a and c would drop b.
  while (!order_.empty() && entries_.size() >= capacity_) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  // The key is appended before the entry is made, so std::prev(end) names its own node. List
  // iterators stay valid while other nodes come and go, which lets insert unlink a key without a
  // search.
  order_.push_back(key);
  entries_.emplace(key, std::make_pair(std::move(answer), std::prev(order_.end())));
}

// Returns a copy, so the caller holds nothing that a later insert could remove. A lookup leaves
// the order alone: age counts from storing, not from use.
std::optional<GroupedSkillsResponse> SkillsMetadataCache::find(const std::string& key) const {
  std::lock_guard held(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second.first;
}

std::size_t SkillsMetadataCache::size() const {
  std::lock_guard held(mutex_);
  return entries_.size();
}

SkillsMetadataCache& metadata_cache() {
  static SkillsMetadataCache cache;
  return cache;
}

boost::asio::awaitable<GroupedSkillsResponse> fetch_skills_metadata(AuthManager& auth, async::BlockingPool& pool,
                                                                    std::optional<std::string> category) {
  const AuthContext context = co_await auth.require_context();
  const std::string base = skills_base_url();
  const std::string url = skills_request_url(base, category);
  const std::string key = skills_cache_key(context.email, base, category);

  std::optional<http::HttpClient> client;
  try {
    http::HttpSettings settings;
    settings.connect_timeout = kSkillsTimeout;
    settings.request_timeout = kSkillsTimeout;
    client.emplace(settings);
  } catch (const std::exception& e) {
    throw AppError(std::string("Failed to build skill metadata client: ") + e.what());
  }
  http::HttpRequest request = http::HttpRequest::get(url);
  request.header("Accept", "application/json");
  request.header("X-Quenlor-Email", context.email);
  request.bearer(context.access_token);
  const http::HttpResult result = co_await http::async_send(pool, *client, std::move(request));

  if (!result) co_return co_await outage_fallback(key, result.error().message, category);
  const http::HttpResponse& response = result.value();
  // Tested before the general failure case below, which would otherwise turn these passing
  // conditions into an error answer instead of a fallback.
  if (response.status == 429 || (response.status >= 500 && response.status <= 599)) {
    co_return co_await outage_fallback(key, "API error: " + http::status_code_text(response.status), category);
  }
  if (!response.success()) co_return api_error(response.status);
  GroupedSkillsResponse answer;
  // The reason is carried out of the handler because C++ does not allow co_await inside a catch
  // block.
  std::optional<std::string> unreadable;
  try {
    answer = codec::read_json_text<GroupedSkillsResponse>(response.body);
  } catch (const codec::CodecError& e) {
    unreadable = std::string("Invalid metadata response: ") + e.what();
  }
  if (unreadable) co_return co_await outage_fallback(key, *unreadable, category);
  // An answer with "success" false still reaches the caller, but leaves the earlier good one in
  // place for the next outage.
  if (answer.success) metadata_cache().insert(key, answer);
  co_return answer;
}

void install_skills(CommandRegistry& commands) {
  commands.bind("fetch_skills_metadata", [](CommandContext call) -> boost::asio::awaitable<codec::JsonValue> {
    const auto category = call.optional_arg<std::string>("category");
    const GroupedSkillsResponse answer =
        co_await fetch_skills_metadata(*auth_manager_of(call), call.app().runtime().blocking(), category);
    co_return codec::to_json_value(answer);
  });
}

}  // namespace quenlor::app

/*
 * Builds the header lists that go with a model request: conversation ids, beta features and
 * whatever an auth delegate supplies. Checked pairs enter through insert_header, and merge_headers
 * lays one list over another. A locked registry maps conversation ids to delegates; a lookup tries
 * it first and then the process-wide delegate, and delegate_headers turns the delegate found into
 * headers.
 */
#include "ordano/model/request_headers.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace ordano::api {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

struct DelegateRegistry {
  std::shared_mutex mutex;
  std::map<std::string, std::shared_ptr<const RequestAuthDelegate>> by_conversation;
};

DelegateRegistry& registry() {
  static DelegateRegistry r;
  return r;
}

}  // namespace

void insert_header(HeaderList& headers, std::string_view name, std::string_view value) {
  if (!is_valid_header_name(name) || !is_valid_header_value(value)) return;
  set_header(headers, std::string(name), std::string(value));
}

// This loop makes no validity check of its own, unlike insert_header, so the extra list should
// already hold checked pairs. They are applied in list order.
void merge_headers(HeaderList& headers, const HeaderList& extra) {
  for (const auto& [name, value] : extra) set_header(headers, name, value);
}

HeaderList build_conversation_headers(const std::optional<std::string>& conversation_id) {
  HeaderList headers;
  if (conversation_id) {
    insert_header(headers, "conversation_id", *conversation_id);
    insert_header(headers, "session_id", *conversation_id);
  }
  return headers;
}

std::optional<std::string> subagent_header(const std::optional<SessionSource>& source) {
  if (!source) return std::nullopt;
  const auto* sub = std::get_if<SubAgentSource>(&source->value);
  if (!sub) return std::nullopt;
  if (std::holds_alternative<SubAgentSource::Review>(sub->value)) return "review";
  if (std::holds_alternative<SubAgentSource::Compact>(sub->value)) return "compact";
  // Any alternative not handled above must be the string one, or std::get throws
  // bad_variant_access. A new kind of sub-agent needs its own branch before this line.
  return std::get<std::string>(sub->value);
}

// Keys "a" and "b" give one header with the value "a,b"; with no keys the header is left out
// instead of being sent empty.
HeaderList beta_feature_headers(const std::vector<std::string_view>& enabled_beta_keys) {
  std::string joined;
  for (std::string_view key : enabled_beta_keys) {
    if (!joined.empty()) joined += ',';
    joined += key;
  }
  HeaderList headers;
  if (!joined.empty()) insert_header(headers, "x-ordano-beta-features", joined);
  return headers;
}

// A second registration for the same conversation replaces the first.
void register_request_auth_delegate(const std::string& conversation_id, std::shared_ptr<const RequestAuthDelegate> delegate) {
  DelegateRegistry& r = registry();
  std::unique_lock lock(r.mutex);
  r.by_conversation[conversation_id] = std::move(delegate);
}

bool unregister_request_auth_delegate(const std::string& conversation_id) {
  DelegateRegistry& r = registry();
  std::unique_lock lock(r.mutex);
  return r.by_conversation.erase(conversation_id) > 0;
}

// An entry found here wins even when its pointer is null; only unregistering the conversation
// brings the process-wide delegate back.
std::shared_ptr<const RequestAuthDelegate> get_registered_request_auth_delegate(const std::string& conversation_id) {
  {
    // The inner block releases this lock before the process-wide slot takes its own, so the two
    // are never held together.
    DelegateRegistry& r = registry();
    std::shared_lock lock(r.mutex);
    if (const auto it = r.by_conversation.find(conversation_id); it != r.by_conversation.end()) return it->second;
  }
  return get_global_request_auth_delegate();
}

HeaderList delegate_headers(const RequestAuthDelegate* delegate, const RequestAuthContext* metadata) {
  HeaderList out;
  if (!delegate) return out;
  for (const auto& [name, given] : delegate->headers_for_request(metadata)) {
    std::string value = given;
    const std::string key = lower(name);
    // The name is already in lower case, so any spelling of "Authorization" is caught. A bare
    // "abc" becomes "Bearer abc", while "bearer abc" goes through with its own spelling, since the
    // lowered copy serves only the comparison.
    if (key == "authorization" && !lower(value).starts_with("bearer ")) value = "Bearer " + value;
    insert_header(out, key, value);
  }
  return out;
}

}  // namespace ordano::api

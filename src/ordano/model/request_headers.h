#pragma once
// The extra headers of model requests besides the credentials:
//
//   insert_header               sets a header when its name and value are
//                               valid, replacing every earlier value
//   build_conversation_headers  "conversation_id" and "session_id", both the
//                               conversation id
//   subagent_header             the "x-zazero-subagent" value of a sub-agent
//                               session ("review", "compact", or its label)
//   beta_feature_headers        "x-ordano-beta-features": the enabled beta
//                               flags in table order, joined by ","
//   delegate headers            what the application's delegate adds
//                               ("authorization" given its "Bearer " prefix),
//                               per conversation or process-wide
//
// Nothing here fails: an invalid name or value is left out.

#include <memory>
#include <optional>
#include <string>

#include <string_view>
#include <vector>
#include "ordano/model/api_transport.h"
#include "ordano/model/providers.h"
#include "ordano/records/session_source.h"

namespace ordano::api {

void insert_header(HeaderList& headers, std::string_view name, std::string_view value);
// Later entries of `extra` replace same-named ones of `headers`.
void merge_headers(HeaderList& headers, const HeaderList& extra);
HeaderList build_conversation_headers(const std::optional<std::string>& conversation_id);
std::optional<std::string> subagent_header(const std::optional<SessionSource>& source);
HeaderList beta_feature_headers(const std::vector<std::string_view>& enabled_beta_keys);

// Delegates per conversation; a conversation without one falls back to the
// process-wide delegate.
void register_request_auth_delegate(const std::string& conversation_id, std::shared_ptr<const RequestAuthDelegate> delegate);
std::shared_ptr<const RequestAuthDelegate> get_registered_request_auth_delegate(const std::string& conversation_id);
// Forgets a conversation's delegate (a conversation that ended); false when it had none.
bool unregister_request_auth_delegate(const std::string& conversation_id);

// The delegate's headers for one request, names lower case.
HeaderList delegate_headers(const RequestAuthDelegate* delegate, const RequestAuthContext* metadata);

}  // namespace ordano::api

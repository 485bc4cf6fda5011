/*
 * Supplies the sign-in headers of model requests, looking the token up again at each call so that
 * a refresh reaches a delegate installed earlier.
 */
#include "app/account/auth_headers.h"

#include "app/account/auth_manager.h"

namespace quenlor::app {

std::string QuenlorAuthHeaders::describe() const {
  return "QuenlorAuthHeaders { email: \"" + email_ + "\", access_token: \"[redacted]\" }";
}

std::map<std::string, std::string> QuenlorAuthHeaders::headers() const {
  // The lookup is empty when nothing is published or the published pair belongs to another e-mail;
  // the token from construction is used then.
  const std::string token = latest_access_token_for(email_).value_or(access_token_);
  return {{"Authorization", "Bearer " + token}, {"X-Quenlor-Email", email_}};
}

std::map<std::string, std::string> QuenlorAuthHeaders::headers_for_request(
    const ordano::RequestAuthContext* context) const {
  auto out = headers();
  // Without a conversation the two base headers go out alone.
  if (context == nullptr) return out;
  out["X-Quenlor-Session-Id"] = context->session_id;
  out["X-Quenlor-Turn-Index"] = std::to_string(context->turn_index);
  out["X-Quenlor-New-Messages"] = std::to_string(context->new_message_count);
  return out;
}

void install_quenlor_auth_headers(const AuthContext& context) {
  ordano::register_global_request_auth_delegate(
      std::make_shared<const QuenlorAuthHeaders>(context.email, context.access_token));
}

}  // namespace quenlor::app

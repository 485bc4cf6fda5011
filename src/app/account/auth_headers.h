#pragma once
// The application's headers on every agent model request: the signed-in
// user's bearer token and e-mail, and, for a request of a conversation,
// its session id, turn index and count of new messages.
//
//   install_quenlor_auth_headers(context);   // replaces the process-wide delegate
//
// QuenlorAuthHeaders keeps the e-mail and the token current at its
// installation; each request takes the newest token the account has
// published for that e-mail since (latest_access_token_for), else that one.
//   headers():               "Authorization": "Bearer <token>", "X-Quenlor-Email"
//   headers_for_request(c):  those, and with a context "X-Quenlor-Session-Id",
//                            "X-Quenlor-Turn-Index" (decimal, "-" when
//                            negative), "X-Quenlor-New-Messages"
// Its description names the type and the e-mail; never the token.

#include <map>
#include <memory>
#include <string>

#include "app/account/auth_records.h"
#include "ordano/model/providers.h"

namespace quenlor::app {

class QuenlorAuthHeaders final : public ordano::RequestAuthDelegate {
 public:
  QuenlorAuthHeaders(std::string email, std::string access_token)
      : email_(std::move(email)), access_token_(std::move(access_token)) {}

  std::string describe() const override;
  std::map<std::string, std::string> headers() const override;
  std::map<std::string, std::string> headers_for_request(const ordano::RequestAuthContext* context) const override;

  const std::string& email() const { return email_; }

 private:
  std::string email_;
  std::string access_token_;
};

void install_quenlor_auth_headers(const AuthContext& context);

}  // namespace quenlor::app

/*
 * Wraps JSON claims into three-part token text and runs it through parse_id_token, so the login
 * records hold what the real parser produces.
 */
#pragma once
// ID tokens and credential records for the credential tests.
#include <string>

#include "ordano/auth/auth_storage.h"
#include "ordano/auth/token_data.h"
#include "ordano/model/service_addresses.h"

namespace ordano::auth_test {

inline std::string id_token_with(const std::string& payload_json) {
  return "eyJhbGciOiJub25lIn0." + encode_base64_url(payload_json) + ".c2ln";
}

// The arguments are pasted into the JSON unescaped, so they must not contain quotes or
// backslashes.
inline std::string id_token(const std::string& email = "a@b.c", const std::string& plan = "pro") {
  return id_token_with(R"({"email":")" + email + R"(",")" + std::string(kAuthClaimKey) +
                       R"(":{"zizezad_plan_type":")" + plan + R"(","zizezad_account_id":"claim-acct"}})");
}

inline AuthDotJson login_record(AuthTime last_refresh, const std::string& refresh = "rt") {
  AuthDotJson auth;
  TokenData tokens;
  tokens.id_token = parse_id_token(id_token());
  tokens.access_token = "at-old";
  tokens.refresh_token = refresh;
  // Differs from the token's "claim-acct", so a test can tell which account was used.
  tokens.account_id = "acct-1";
  auth.tokens = tokens;
  auth.last_refresh = last_refresh;
  return auth;
}

}  // namespace ordano::auth_test

#pragma once
// The login tokens of a ZizeZAD sign-in (TokenData) and what the agent
// keeps of the ID token (IdTokenInfo): its payload is decoded, never
// verified, for the e-mail, the plan and the account.
//
// parse_id_token: three dot-separated pieces, none empty (more are
// ignored); the payload in URL-safe base64 without padding; JSON claims
// {"email", "<auth claim>": {"zizezad_plan_type", "zizezad_account_id"}}.
// Errors: IdTokenInfoError, "invalid ID token format", the base64 text or
// the JSON reader's message.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ordano/common/ordano_err.h"

namespace ordano {

class IdTokenInfoError : public std::runtime_error {
 public:
  enum class Kind { InvalidFormat, Base64, Json };
  IdTokenInfoError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

struct IdTokenInfo {
  std::optional<std::string> email;
  std::optional<PlanType> zizezad_plan_type;
  std::optional<std::string> zizezad_account_id;
  std::string token_text;  // the whole token as received

  bool operator==(const IdTokenInfo& other) const;
};

struct TokenData {
  IdTokenInfo id_token;
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> account_id;

  bool operator==(const TokenData&) const = default;
};

IdTokenInfo parse_id_token(std::string_view token);

// The seven known spellings exactly, else the text as an unknown plan.
PlanType plan_type_from_text(std::string text);
// "free", ..., or the unknown plan's own text.
std::string plan_type_text(const PlanType& plan);

// URL-safe base64 (RFC 4648 section 5) without padding, strict: "=" and
// non-zero unused low bits fail. None on failure, with the reason in *error.
std::optional<std::string> decode_base64_url(std::string_view text, std::string* error);
// The encoder of the same alphabet, without padding.
std::string encode_base64_url(std::string_view bytes);

}  // namespace ordano

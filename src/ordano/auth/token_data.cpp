/*
 * Reads the claims the agent needs out of an ID token, and converts plan names and URL-safe base64
 * both ways. parse_id_token splits the token, decodes the middle piece, parses it as JSON and
 * picks out the claims. Failures on that path become IdTokenInfoError, whose kind tells which
 * stage refused the token.
 */
#include "ordano/auth/token_data.h"

#include <nlohmann/json.hpp>

#include "ordano/model/service_addresses.h"

namespace ordano {

namespace {

constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The inverse of kUrlAlphabet, with which it must agree: 'A' is 0, 'a' is 26, '0' is 52. Other
// characters, including '+', '/' and '=', give -1.
int url_symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// A missing key and a null both count as absent. Another type throws std::invalid_argument, which
// parse_id_token reports as kind Json.
std::optional<std::string> optional_string(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("invalid type for `") + key + "`, expected a string");
  return it->get<std::string>();
}

}  // namespace

bool IdTokenInfo::operator==(const IdTokenInfo& other) const {
  // Presence is compared first, so the values are read only when both plans are set.
  const bool same_plan = zizezad_plan_type.has_value() == other.zizezad_plan_type.has_value() &&
                         (!zizezad_plan_type || zizezad_plan_type->value == other.zizezad_plan_type->value);
  return same_plan && email == other.email && zizezad_account_id == other.zizezad_account_id &&
         token_text == other.token_text;
}

// Case matters: "Pro" is kept as an unknown plan with that text, and plan_type_text gives it back
// unchanged.
PlanType plan_type_from_text(std::string text) {
  static const std::pair<std::string_view, KnownPlan> kPlans[] = {
      {"free", KnownPlan::Free}, {"plus", KnownPlan::Plus}, {"pro", KnownPlan::Pro}, {"team", KnownPlan::Team},
      {"business", KnownPlan::Business}, {"enterprise", KnownPlan::Enterprise}, {"edu", KnownPlan::Edu}};
  for (const auto& [name, plan] : kPlans) {
    if (text == name) return PlanType{plan};
  }
  return PlanType{std::move(text)};
}

std::string plan_type_text(const PlanType& plan) {
  if (const auto* text = std::get_if<std::string>(&plan.value)) return *text;
  // Indexed by the enumerator's value, so the order must be that of KnownPlan. A new plan needs
  // its name here and in kPlans.
  static const char* kNames[] = {"free", "plus", "pro", "team", "business", "enterprise", "edu"};
  return kNames[static_cast<int>(std::get<KnownPlan>(plan.value))];
}

// Example: "TWE" is 19, 22, 4. The first two make 12 bits, which yield 77 ('M') and leave 4; the
// third makes 10, which yield 97 ('a') and leave 2 zero bits. The result is "Ma".
std::optional<std::string> decode_base64_url(std::string_view text, std::string* error) {
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int value = url_symbol_value(text[i]);
    if (value < 0) {
      if (error) *error = "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + ", offset " + std::to_string(i) + ".";
      return std::nullopt;
    }
    // Old bits may run off the top of the buffer; only the low `bits` of it still count, never
    // more than 12.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // One symbol beyond a group of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) {
    if (error) *error = "Invalid input length.";
    return std::nullopt;
  }
  // "TWF" would leave the bits 01 and fails here; accepted, it would decode to the same "Ma" as
  // "TWE".
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) {
    if (error) *error = "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text.back())) + ", offset " + std::to_string(text.size() - 1) + ".";
    return std::nullopt;
  }
  return out;
}

std::string encode_base64_url(std::string_view bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kUrlAlphabet[(buffer >> bits) & 0x3F];
    }
  }
  // The last 2 or 4 bits are filled with zeros on the right, as the decoder demands: "M" (77)
  // gives 'T' and leaves 01, which becomes 16, 'Q'.
  if (bits > 0) out += kUrlAlphabet[(buffer << (6 - bits)) & 0x3F];
  return out;
}

IdTokenInfo parse_id_token(std::string_view token) {
  std::string_view pieces[3];
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    // The third piece also stops at a dot, so "a.b.c.d" gives a, b and c. Fewer than two dots fail
    // here, while "a.b." passes and is refused below for its empty piece.
    const std::size_t dot = token.find('.', start);
    if (dot == std::string_view::npos && i < 2) {
      throw IdTokenInfoError(IdTokenInfoError::Kind::InvalidFormat, "invalid ID token format");
    }
    pieces[i] = token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    start = dot == std::string_view::npos ? token.size() : dot + 1;
  }
  for (const auto& piece : pieces) {
    if (piece.empty()) throw IdTokenInfoError(IdTokenInfoError::Kind::InvalidFormat, "invalid ID token format");
  }
  std::string base64_error;
  const auto payload = decode_base64_url(pieces[1], &base64_error);
  if (!payload) throw IdTokenInfoError(IdTokenInfoError::Kind::Base64, base64_error);
  IdTokenInfo info;
  // The full text is kept because it is what storage writes and later parses again.
  info.token_text = std::string(token);
  try {
    const nlohmann::json claims = nlohmann::json::parse(*payload);
    if (!claims.is_object()) throw std::invalid_argument("invalid type: expected a map of claims");
    info.email = optional_string(claims, "email");
    const auto auth = claims.find(std::string(kAuthClaimKey));
    // A missing or null auth claim is no error; the plan and account just stay unset.
    if (auth != claims.end() && !auth->is_null()) {
      if (!auth->is_object()) throw std::invalid_argument("invalid type: expected a map for the auth claim");
      if (const auto plan = auth->find("zizezad_plan_type"); plan != auth->end() && !plan->is_null()) {
        if (!plan->is_string()) throw std::invalid_argument("data did not match any variant of untagged enum PlanType");
        info.zizezad_plan_type = plan_type_from_text(plan->get<std::string>());
      }
      info.zizezad_account_id = optional_string(*auth, "zizezad_account_id");
    }
  } catch (const nlohmann::json::exception& error) {
    throw IdTokenInfoError(IdTokenInfoError::Kind::Json, error.what());
  } catch (const std::invalid_argument& error) {
    throw IdTokenInfoError(IdTokenInfoError::Kind::Json, error.what());
  }
  return info;
}

}  // namespace ordano

/*
 * Checks how ID tokens are split, decoded and read into claims, and how the failures are told
 * apart. Tokens are assembled from encoded JSON, so each case breaks one stage: the split into
 * pieces, the base64url decoding or the JSON reading. The last test calls the decoder directly for
 * input lengths and leftover bits.
 */
#include "ordano/auth/token_data.h"

#include <gtest/gtest.h>

#include "auth_test_support.h"

namespace ordano {
namespace {

using auth_test::id_token;
using auth_test::id_token_with;

TEST(IdToken, ClaimsAreReadFromThePayload) {
  const IdTokenInfo info = parse_id_token(id_token("u@x.y", "pro") + ".extra");
  EXPECT_EQ(info.email, "u@x.y");
  EXPECT_EQ(std::get<KnownPlan>(info.zizezad_plan_type->value), KnownPlan::Pro);
  EXPECT_EQ(info.zizezad_account_id, "claim-acct");
  EXPECT_TRUE(info.token_text.ends_with(".extra")) << "pieces after the third are kept in the text";

  const IdTokenInfo email_only = parse_id_token(id_token_with(R"({"email":"e@f.g"})"));
  EXPECT_EQ(email_only.email, "e@f.g");
  EXPECT_FALSE(email_only.zizezad_plan_type);
  const IdTokenInfo empty = parse_id_token(id_token_with("{}"));
  EXPECT_FALSE(empty.email);
  EXPECT_FALSE(empty.zizezad_account_id);
}

TEST(IdToken, PlanSpellingsAreExact) {
  // Matching is case sensitive, and an unknown plan is kept as its original string. std::get
  // throws if the other alternative is held, so this line also checks that "Pro" was not
  // recognised.
  EXPECT_EQ(std::get<std::string>(parse_id_token(id_token("a@b.c", "Pro")).zizezad_plan_type->value), "Pro");
  EXPECT_EQ(std::get<std::string>(parse_id_token(id_token("a@b.c", "gold")).zizezad_plan_type->value), "gold");
}

struct BadToken {
  std::string token;
  IdTokenInfoError::Kind kind;
};

TEST(IdToken, MalformedTokensFailByKind) {
  const std::string payload = encode_base64_url(R"({"email":"a"})");
  // Too few pieces or an empty one is a format error. The '+' belongs to standard base64 but not
  // to the URL alphabet. In the last case the JSON parses, but the plan is a number where a string
  // is needed.
  const std::vector<BadToken> cases = {
      {"head.payload", IdTokenInfoError::Kind::InvalidFormat},
      {"head..sig", IdTokenInfoError::Kind::InvalidFormat},
      {".p.sig", IdTokenInfoError::Kind::InvalidFormat},
      // Padding is refused even though the bytes are valid JSON.
      {"h." + encode_base64_url(R"({"a":1})") + "=.s", IdTokenInfoError::Kind::Base64},
      {"h.e30+.s", IdTokenInfoError::Kind::Base64},
      {"h." + encode_base64_url("not json") + ".s", IdTokenInfoError::Kind::Json},
      {"h." + encode_base64_url(R"({"https://api.zizezad.com/auth":{"zizezad_plan_type":3}})") + ".s",
       IdTokenInfoError::Kind::Json},
  };
  for (const BadToken& c : cases) {
    try {
      parse_id_token(c.token);
      ADD_FAILURE() << c.token;
    } catch (const IdTokenInfoError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.token << ": " << e.what();
      if (c.kind == IdTokenInfoError::Kind::InvalidFormat) {
        EXPECT_STREQ(e.what(), "invalid ID token format");
      }
    }
  }
}

TEST(Base64Url, NonZeroUnusedBitsAreRefused) {
  std::string error;
  // Two symbols carry 12 bits, of which 8 make the byte. Y is 24 and Q is 16, so "YQ" gives
  // 01100001, which is "a", and leaves 0000; R is 17 and leaves 0001. A lone "Y" has 6 bits, too
  // few for a byte.
  EXPECT_EQ(decode_base64_url("YQ", &error), "a");
  EXPECT_FALSE(decode_base64_url("YR", &error)) << "the last symbol's unused bits must be zero";
  EXPECT_FALSE(decode_base64_url("Y", &error));
}

}  // namespace
}  // namespace ordano

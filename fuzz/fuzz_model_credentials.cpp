// libFuzzer target for the readers of outside input on the model side:
// auth.json and the keychain item (credentials records with their ID
// tokens), the catalogue cache file, and the error bodies of the model API
// and the token endpoint (in the charset a reply names) with the rate-limit
// headers. The first byte picks the reader. Any input must
// end in a value or the reader's own error, never a crash or a sanitizer
// report; a record that reads must write and read back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/utf8.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/auth/auth_storage.h"
#include "ordano/auth/token_data.h"
#include "ordano/model/api_transport.h"
#include "ordano/model/models_cache.h"
#include "ordano/model/rate_limits.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void credentials(std::string_view text) {
  try {
    const ordano::AuthDotJson auth = ordano::read_auth_json(text);
    check(ordano::read_auth_json(ordano::auth_file_text(auth)) == auth);
    check(ordano::read_auth_json(ordano::auth_keychain_text(auth)) == auth);
  } catch (const ordano::OrdanoErr&) {
  }
}

void catalogue_cache(std::string_view text) {
  try {
    const ordano::ModelsCache cache = ordano::read_models_cache_text(text);
    check(ordano::read_models_cache_text(ordano::models_cache_text(cache)) == cache);
  } catch (const ordano::OrdanoErr&) {
  }
}

void error_bodies(std::string_view text) {
  for (std::uint16_t status : {400, 401, 429, 500, 503}) {
    (void)ordano::api::map_api_error(ordano::api::ApiError::from(
        ordano::api::TransportError::http(status, ordano::api::HeaderList{{"cf-ray", std::string(text.substr(0, 16))}},
                                          std::string(text))));
  }
  (void)ordano::classify_refresh_token_failure(text);
  (void)ordano::try_parse_error_message(text);
  // The charset a reply names, and the rate-limit headers, are outside input too.
  const std::size_t cut = text.find('\n');
  const std::string type(text.substr(0, cut));
  const std::string_view body = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  const std::string decoded = ordano::api::decode_body_text(body, &type);
  check(quenlor::codec::is_valid_utf8(decoded));
  const std::string value(text.substr(0, 24));
  (void)ordano::api::parse_rate_limit({{"x-ordano-primary-used-percent", value},
                                       {"x-ordano-primary-window-minutes", value},
                                       {"x-ordano-credits-has-credits", "1"},
                                       {"x-ordano-credits-unlimited", value},
                                       {"x-ordano-credits-balance", value}});
}

void id_token(std::string_view text) {
  try {
    const ordano::IdTokenInfo info = ordano::parse_id_token(text);
    check(info.token_text == text);
  } catch (const ordano::IdTokenInfoError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: credentials(text); break;
    case 1: catalogue_cache(text); break;
    case 2: error_bodies(text); break;
    default: id_token(text); break;
  }
  return 0;
}

// What the account reads from outside: the sign-in backend's and the
// application API's answers, the notification service's records, a session
// file's plaintext, an encrypted file's bytes and a keychain's key text.
// The first byte picks the reader. Checks: a record that reads writes back
// as text that reads to the same text again; a payload opens only when it
// is at least 28 bytes; a key text that parses is 64 digits and comes back
// in lower case.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/account/auth_records.h"
#include "app/notification/notification_client.h"
#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void round_trip(std::string_view text) {
  T record;
  try {
    record = quenlor::codec::read_json_text<T>(text);
  } catch (const quenlor::codec::CodecError&) {
    return;
  }
  const std::string written = quenlor::codec::to_json_text(record);
  check(quenlor::codec::to_json_text(quenlor::codec::read_json_text<T>(written)) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlor::app;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: round_trip<SignInResponse>(text); break;
    case 1: round_trip<RefreshResponse>(text); break;
    case 2: round_trip<ProfileEnvelope>(text); break;
    case 3: round_trip<PersistableAuth>(text); break;
    case 4: round_trip<NotificationResponse>(text); break;
    case 5: round_trip<AuthState>(text); break;
    case 6: {
      static const auto key = MasterKey::generate();
      const Subkey subkey = derive_subkey(key->bytes(), purposes::kSession);
      try {
        decrypt(subkey, std::span(data + 1, size - 1));
        check(size - 1 >= 28);
      } catch (const SecureStorageError& e) {
        check(e.kind() == SecureStorageError::Kind::Message || e.kind() == SecureStorageError::Kind::Crypto);
      }
      break;
    }
    default: {
      try {
        const auto key = parse_key_hex(text);
        check(text.size() == 64);
        check(parse_key_hex(key->hex())->hex() == key->hex());
      } catch (const SecureStorageError& e) {
        check(e.kind() == SecureStorageError::Kind::Message || e.kind() == SecureStorageError::Kind::Hex);
      }
    }
  }
  return 0;
}

// The master key's text, purpose subkeys, the payload format and the
// encrypted files of the per-user stores.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/secure/key_escrow.h"
#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"
#include "common/codec/json_value_codec.h"
#include "support/temp_folder.h"

namespace quenlor::app {
namespace {

using Kind = SecureStorageError::Kind;
using namespace std::string_literals;

// Two lower-case digits per byte, so binary results can be compared with text such as the RFC
// vector and derive_subkey_hex. 0x0b gives "0b"; an empty span gives an empty string.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Two digits and the terminating zero: snprintf counts the zero in the size, so a smaller buffer
  // would cut off the second digit.
  char b[3];
  for (auto x : bytes) {
    std::snprintf(b, sizeof b, "%02x", x);
    out += b;
  }
  return out;
}

// A repeatable key of 32 equal bytes; a test that needs another user's key passes another fill, as
// the payload test does with 1 and 2. from_mut_bytes zeroes the array it is given, so the array is
// local and filled anew on each call.
std::shared_ptr<const MasterKey> key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> bytes;
  bytes.fill(fill);
  return MasterKey::from_mut_bytes(bytes);
}

// Keeps the nine permission bits and drops the file type, so 0100600 becomes 0600. A path that
// stat cannot read gives 0, which equals none of the modes expected below, so a missing file fails
// the comparison.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// Runs `f`, expecting a SecureStorageError of `kind` whose text is `text`
// (any text when empty).
template <class F>
void expect_error(F&& f, Kind kind, const std::string& text, const std::string& what) {
  // Only SecureStorageError is caught here. An exception of another type leaves this helper and
  // fails the test in GoogleTest itself.
  try {
    f();
    // Reached when `f` returns normally, which would otherwise pass unnoticed. ADD_FAILURE records
    // the failure and goes on, so the later rows of a table still run.
    ADD_FAILURE() << what << ": no error";
  } catch (const SecureStorageError& e) {
    EXPECT_EQ(e.kind(), kind) << what << ": " << e.what();
    if (!text.empty()) {
      EXPECT_EQ(std::string(e.what()), text) << what;
    }
  }
}

// One required text, one required list and one optional number. The tests below rely on the
// difference: an unset `updated` is left out of the JSON, while a missing `symbols` is an error.
struct Sample {
  std::string name;
  std::vector<std::string> symbols;
  std::optional<std::int64_t> updated;
  // The quoted names are the JSON keys, and the error texts expected further down repeat them, so
  // renaming one changes those tests too.
  QUENLOR_RECORD(Sample, QUENLOR_FIELD(name, "name"), QUENLOR_FIELD(symbols, "symbols"),
                 QUENLOR_FIELD(updated, "updated"))
  bool operator==(const Sample&) const = default;
};

TEST(MasterKey, TextReadsInEitherCaseAndRefusesWrongLengthsAndDigits) {
  const std::string lower(64, 'a');
  EXPECT_EQ(parse_key_hex(lower)->hex(), lower);
  EXPECT_EQ(parse_key_hex(std::string(64, 'A'))->hex(), lower) << "written in lower case";
  // Two sorts of refusal. Text that decodes to the wrong length is a Message: 62 digits make 31
  // bytes, 66 make 33 and none make 0. Text that cannot be decoded is a Hex error. The row with
  // 'g' has 64 characters, so its length cannot be the cause, and its position counts from zero:
  // three zeros stand before it.
  const struct {
    std::string text;
    Kind kind;
    std::string message;
  } cases[] = {
      {std::string(62, '0'), Kind::Message, "master key hex must decode to 32 bytes"},
      {std::string(66, '0'), Kind::Message, "master key hex must decode to 32 bytes"},
      {"", Kind::Message, "master key hex must decode to 32 bytes"},
      {std::string(63, '0'), Kind::Hex, "Odd number of digits"},
      {std::string(3, '0') + "g" + std::string(60, '0'), Kind::Hex, "Invalid character 'g' at position 3"},
  };
  for (const auto& c : cases) {
    expect_error([&] { parse_key_hex(c.text); }, c.kind, c.message, c.text);
  }
}

TEST(MasterKey, FromMutBytesLeavesTheBufferZeroed) {
  std::array<std::uint8_t, 32> buffer;
  // Bytes 1 to 32, none of them zero, so the check for zeros cannot pass on a byte the call left
  // alone. The first three also give the 010203 looked for in the key, which shows that the key
  // was copied before the buffer was cleared.
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<std::uint8_t>(i + 1);
  const auto key = MasterKey::from_mut_bytes(buffer);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](auto b) { return b == 0; }));
  EXPECT_EQ(key->hex().substr(0, 6), "010203");
  EXPECT_NE(MasterKey::generate()->hex(), MasterKey::generate()->hex());
}

TEST(Subkeys, AreRfc5869HkdfSha256WithoutSalt) {
  // RFC 5869 test case 3: IKM 22 bytes of 0x0b, no salt, no info.
  const std::vector<std::uint8_t> ikm(22, 0x0b);
  EXPECT_EQ(hex_of(hkdf_sha256(ikm, "")), "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
  const auto key = key_of(7);
  const Subkey session = derive_subkey(key->bytes(), purposes::kSession);
  EXPECT_EQ(session, derive_subkey(key->bytes(), purposes::kSession)) << "the same on every call";
  // The label is spelled out here instead of taken from the constant. It is the HKDF info, so a
  // changed label gives another subkey, and data sealed under the old one no longer opens.
  EXPECT_EQ(hex_of(session), hex_of(hkdf_sha256(key->bytes(), "quenlor_session_v1")));
  EXPECT_EQ(derive_subkey_hex(*key, purposes::kSession), hex_of(session));
  std::set<std::string> seen;
  // insert reports false in `second` for a value already in the set, so two labels that lead to
  // the same subkey fail at the later one, with its name.
  for (const auto label : purposes::kAll) {
    EXPECT_TRUE(label.starts_with("quenlor_") && label.ends_with("_v1")) << label;
    EXPECT_TRUE(seen.insert(derive_subkey_hex(*key, label)).second) << label << " shares a subkey";
  }
  EXPECT_NE(derive_subkey_hex(*key_of(8), purposes::kSession), derive_subkey_hex(*key, purposes::kSession));
}

TEST(Payload, IsNonceCiphertextTagAndRefusesAnythingChanged) {
  const auto key = key_of(1);
  const Subkey subkey = derive_subkey(key->bytes(), purposes::kWatchlists);
  const auto empty1 = encrypt(subkey, {});
  const auto empty2 = encrypt(subkey, {});
  // An empty text leaves just the nonce and the tag, 28 bytes together. The nine characters of
  // "watchlist" make 37 in the same way.
  EXPECT_EQ(empty1.size(), 28u);
  EXPECT_NE(empty1, empty2) << "a fresh nonce each time";
  EXPECT_TRUE(decrypt(subkey, empty1).empty());
  EXPECT_TRUE(decrypt(subkey, empty2).empty());
  const std::string text = "watchlist";
  const auto sealed = encrypt(subkey, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(sealed.size(), text.size() + 28);
  const auto opened = decrypt(subkey, sealed);
  EXPECT_EQ(std::string(opened.begin(), opened.end()), text);

  // Twelve bytes are refused for their length, before any decryption.
  expect_error([&] { decrypt(subkey, std::vector<std::uint8_t>(12, 0)); }, Kind::Message, "encrypted payload too short",
               "12 bytes");
  // At 13 and 27 bytes the length check lets the payload through, though 27 is still one short of
  // the smallest payload encrypt makes. Authentication is what refuses it.
  for (const std::size_t n : {13u, 27u}) {
    expect_error([&] { decrypt(subkey, std::vector<std::uint8_t>(sealed.begin(), sealed.begin() + n)); }, Kind::Crypto,
                 "authentication failed", std::to_string(n) + " bytes");
  }
  // One place in each part: the nonce at 0, the first byte of ciphertext at 12 and the end of the
  // tag at 36.
  for (const std::size_t at : std::vector<std::size_t>{0, 12, sealed.size() - 1}) {
    auto changed = sealed;
    // Flipping one bit changes the byte whatever it held, and the copy is taken anew each round,
    // so just one byte differs from the sealed payload.
    changed[at] ^= 1;
    expect_error([&] { decrypt(subkey, changed); }, Kind::Crypto, "authentication failed",
                 "byte " + std::to_string(at) + " changed");
  }
  // First the right key with another label, then the right label with another key: a payload opens
  // only when both match.
  expect_error([&] { decrypt(derive_subkey(key->bytes(), purposes::kDashboards), sealed); }, Kind::Crypto,
               "authentication failed", "another label");
  expect_error([&] { decrypt(derive_subkey(key_of(2)->bytes(), purposes::kWatchlists), sealed); }, Kind::Crypto,
               "authentication failed", "another user's key");
}

TEST(EncryptedFiles, RoundTripRecordsAndJsonValuesInPrivateFilesReplacedWhole) {
  test_support::TempFolder folder;
  const auto key = key_of(3);
  const auto path = folder / "watchlists.enc";
  const Sample sample{"tech", {"AAPL", "MSFT"}, std::nullopt};
  write_encrypted_json(*key, purposes::kWatchlists, path, sample);
  EXPECT_EQ(mode_of(path), 0600u);
  // The JSON has 41 characters, so the file has 69 bytes. A space, or `"updated":null` for the
  // unset field, would show up in the size.
  EXPECT_EQ(std::filesystem::file_size(path), R"({"name":"tech","symbols":["AAPL","MSFT"]})"s.size() + 28)
      << "the compact JSON, encrypted";
  EXPECT_EQ(read_encrypted_json<Sample>(*key, purposes::kWatchlists, path), sample);
  // The same file read as plain JSON: the reader need not use the type that wrote it.
  EXPECT_EQ(read_encrypted_json<codec::JsonValue>(*key, purposes::kWatchlists, path)["symbols"][1], "MSFT");
  write_encrypted_json(*key, purposes::kWatchlists, path, Sample{"energy", {}, 5});
  EXPECT_EQ(read_encrypted_json<Sample>(*key, purposes::kWatchlists, path).updated, 5);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file stays behind";

  expect_error([&] { read_encrypted_json<Sample>(*key, purposes::kDashboards, path); }, Kind::Crypto, "",
               "read under another label");
  expect_error([&] { read_encrypted_json<Sample>(*key, purposes::kWatchlists, folder / "missing.enc"); }, Kind::Io,
               "No such file or directory", "a missing file is no empty record");
  expect_error([&] { write_encrypted_json(*key, purposes::kWatchlists, folder / "no-folder" / "a.enc", sample); },
               Kind::Io, "No such file or directory", "the folder is not made here");
}

TEST(EncryptedFiles, PlaintextThatIsNotOneRecordIsAJsonError) {
  test_support::TempFolder folder;
  const auto key = key_of(4);
  // An empty `message_start` marks the one row that must read; its plaintext ends in a space. The
  // other rows give the beginning of the expected error text.
  const struct {
    std::string plaintext;
    std::string message_start;
  } cases[] = {
      {R"({"name":"a","symbols":[]} )", ""},
      {R"({"name":"a","symbols":[]} x)", "trailing characters"},
      {R"({"name":"a"})", "missing field `symbols`"},
      {R"({"name":"a","name":"b","symbols":[]})", "duplicate field `name`"},
      {"", "EOF while parsing"},
  };
  for (const auto& c : cases) {
    const auto path = folder / "a.enc";
    // The text is encrypted as it stands, without passing through a record, so it decrypts
    // properly and the error comes from reading the JSON.
    write_encrypted_text(*key, purposes::kWatchlists, path, c.plaintext);
    if (c.message_start.empty()) {
      EXPECT_EQ(read_encrypted_json<Sample>(*key, purposes::kWatchlists, path).name, "a") << "white space may follow";
      continue;
    }
    try {
      read_encrypted_json<Sample>(*key, purposes::kWatchlists, path);
      ADD_FAILURE() << c.plaintext;
    } catch (const SecureStorageError& e) {
      EXPECT_EQ(e.kind(), Kind::Json);
      // rfind with position 0 tries the start of the text alone, so this is a "starts with" test:
      // 0 when it matches, npos otherwise.
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << c.plaintext << ": " << e.what();
    }
  }
}

TEST(EncryptedFiles, TemporaryNamesReplaceTheExtension) {
  // The number is padded to sixteen hex digits, so 0xabc becomes thirteen zeros and "abc". The
  // folder stays that of the target, which keeps the later rename within one file system. A name
  // without an extension simply gets the ending added.
  EXPECT_EQ(encrypted_temp_path("/d/dashboards.enc", 0xabc), "/d/dashboards.0000000000000abc.tmp");
  EXPECT_EQ(encrypted_temp_path("/d/u1_session.enc", 0xffffffffffffffff), "/d/u1_session.ffffffffffffffff.tmp");
  EXPECT_EQ(encrypted_temp_path("/d/store", 1), "/d/store.0000000000000001.tmp");
}

TEST(EncryptedFiles, AFailedReplacementRemovesItsTemporaryFileAndKeepsWhatStood) {
  test_support::TempFolder folder;
  const auto key = key_of(5);
  // A folder with content stands at the target: the rename fails.
  folder.file("store.enc/keep", "what stood");
  expect_error([&] { write_encrypted_text(*key, purposes::kDashboards, folder / "store.enc", "[2]"); }, Kind::Io, "",
               "a rename over a folder");
  std::vector<std::string> names;
  // The whole folder is listed because the number in the temporary file's name is not known here.
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"store.enc"}) << "no temporary file stays behind";
  EXPECT_TRUE(std::filesystem::exists(folder / "store.enc" / "keep"));
}

TEST(UserFolders, AreMadePrivateOnceAndRefuseNamesThatLeaveTheirFolder) {
  test_support::TempFolder folder;
  const auto made = user_home_dir(folder.path(), "user-1");
  EXPECT_EQ(made, folder.path() / "users" / "user-1");
  EXPECT_EQ(mode_of(made), 0700u);
  EXPECT_EQ(user_home_dir(folder.path(), "user-1"), made) << "an existing folder is fine";
  // Joined to the users folder, "" and "." would mean that folder itself, ".." its parent and
  // "a/b" a folder further down. The length 3 keeps the zero byte in the last one; without it the
  // string would end after "a", an ordinary name.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", std::string("a\0b", 3)}) {
    expect_error([&] { user_home_dir(folder.path(), bad); }, Kind::Message, "", "segment " + bad);
  }
  folder.file("blocked", "x");
  expect_error([&] { user_home_dir(folder.path() / "blocked", "u"); }, Kind::Io, "Not a directory", "a file in the way");
}

TEST(DevelopmentKeyFile, IsNamedByTheHexOfTheUserIdAndPrivate) {
  test_support::TempFolder folder;
  const auto dir = folder / "dev" / "keys";
  // 'u' is 0x75 and '1' is 0x31, hence 7531. Hex digits never contain a slash or a dot, whatever
  // the user id holds.
  EXPECT_EQ(dev_master_key_path(dir, "u1"), dir / "7531_mk.hex");
  const auto key = key_of(0xab);
  write_master_key_to_file(dir, "u1", *key);
  std::ifstream in(dir / "7531_mk.hex");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators skip no white space, so even a line end after the 64 digits would fail here.
  EXPECT_EQ(text, key->hex());
  EXPECT_EQ(mode_of(dir / "7531_mk.hex"), 0600u);
  // The temporary name is fixed, so an interrupted write can leave a file in the way of the next
  // one. The second write has to succeed all the same and leave none behind.
  folder.file("dev/keys/7531_mk.tmp", "left by a failed write");
  write_master_key_to_file(dir, "u1", *key_of(1));
  EXPECT_FALSE(std::filesystem::exists(dir / "7531_mk.tmp"));
}

}  // namespace
}  // namespace quenlor::app

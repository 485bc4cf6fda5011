/*
 * Stores, authenticates and checks the baseline artifacts of backtests. Each artifact is a JSON
 * file with a MAC file beside it, computed over its exact bytes with a key derived from the user's
 * master key. Writing goes through temporary files and renames, and reading verifies the MAC
 * before the text is parsed; one process-wide lock keeps the two files of a pair together.
 * Validation then compares the content with what the caller expects and reports the first mismatch
 * as text, which the loaders here and in the provenance check throw as AppError.
 */
#include "app/live/eligibility/trusted_artifact.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "app/script_runs/run_settings.h"
#include "app/secure/purposes.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "common/ascii_case.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/uuid.h"
#include "zir/records/calendar_text.h"

namespace quenlor::app {
namespace {

using codec::json_member;
using codec::JsonValue;

// An artifact is a few hundred bytes; anything far larger is not one.
constexpr std::uint64_t kMaxArtifactBytes = 1 << 20;
// A MAC file holds 64 hex characters, so this bound leaves ample room while keeping the read
// small.
constexpr std::uint64_t kMaxMacBytes = 256;
// Tolerance for an artifact stamped slightly ahead of this clock; exactly 300 seconds ahead still
// passes.
constexpr auto kFutureSlack = std::chrono::seconds(300);

std::string errno_text(int code) { return files::error_text(code); }

// An artifact and its MAC are two files: a writer renames both, a reader
// reads both, one at a time in the process, so that no reader pairs one
// write's file with another's MAC and no two writers cross their pairs.
std::mutex& artifact_files_lock() {
  // A function-local static is initialised once, on first use, even with several threads. The
  // mutex is not recursive, so code holding it must not call read_authenticated_artifact.
  static std::mutex lock;
  return lock;
}

// The reference names one file of the folder: nothing that could lead out.
void check_reference(std::string_view reference) {
  // The empty test stands before front(), which is undefined on an empty view. A leading dot is
  // refused as well, which keeps references apart from the temporary files, whose names start with
  // one.
  if (!is_safe_path_segment(std::string(reference) + ".json") || reference.find('/') != std::string_view::npos ||
      reference.empty() || reference.front() == '.') {
    throw AppError("invalid backtest reference for a baseline artifact");
  }
}

// The first present of the two keys (the alias only when the first is
// absent altogether).
const JsonValue* first_present(const JsonValue& object, std::string_view key, std::string_view alias) {
  if (const JsonValue* v = json_member(object, key)) return v;
  return json_member(object, alias);
}

// Writes `bytes` to a new file at `temp` (0600), flushed; errno on failure.
int write_new_file(const std::filesystem::path& temp, std::string_view bytes) {
  const int fd = files::create_new_file(temp, 0600);
  if (fd < 0) return errno;
  std::size_t done = 0;
  // write may take fewer bytes than offered, so the loop continues from the count done so far. A
  // call interrupted by a signal is simply repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close and remove may overwrite it.
      const int code = errno;
      ::close(fd);
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return code;
    }
    done += static_cast<std::size_t>(n);
  }
  // The content must reach the disk before the caller renames the file into place, or a crash
  // could leave the final name on incomplete data.
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return code;
  }
  ::close(fd);
  return 0;
}

// Renames `temp` over `target`; errno on failure (the temporary removed).
int publish(const std::filesystem::path& temp, const std::filesystem::path& target) {
  // The temporary lies in the target's own folder, so the rename stays on one file system and
  // replaces the old file in a single step.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return code;
  }
  return 0;
}

// The folder 0700 (its missing parents too); one made earlier with wider
// bits is narrowed.
void make_private_folder(const std::filesystem::path& dir) {
  if (const int code = files::create_folders(dir, 0700); code != 0) {
    throw AppError("failed to create trusted backtest directory: " + errno_text(code));
  }
  struct stat st {};
  // lstat does not follow links, so a link standing at the folder's own name fails the directory
  // test below instead of being accepted for its target.
  if (::lstat(dir.c_str(), &st) != 0) {
    throw AppError("failed to create trusted backtest directory: " + errno_text(errno));
  }
  if (!S_ISDIR(st.st_mode)) throw AppError("failed to create trusted backtest directory: " + errno_text(ENOTDIR));
  // Changing the bits normally takes ownership, so the attempt is limited to a folder of the
  // effective user, such as 0755 made 0700. Its outcome is not reported.
  if ((st.st_mode & 0777) != 0700 && st.st_uid == ::geteuid()) (void)::chmod(dir.c_str(), 0700);
}

std::optional<zir::CivilDate> utc_date_of(zir::UtcDateTime t) {
  // floor rounds towards the earlier day, also before 1970: one second before the epoch is day -1,
  // where a plain cast would give day 0.
  const auto days = std::chrono::floor<std::chrono::days>(t).time_since_epoch().count();
  return zir::civil_from_days(days);
}

}  // namespace

TrustedBaselineKey trusted_baseline_key(const MasterKey& master) {
  // The purpose passed to the derivation separates this key from the master key, which itself
  // never computes a MAC here.
  return TrustedBaselineKey{derive_subkey(master.bytes(), purposes::kTrustedBaseline)};
}

// Gives the key, or nothing with the cause written to `unavailable`. The cause comes from
// user_context when there is no user, or from the exception when the lookup or derivation throws;
// on success `unavailable` is left untouched.
std::optional<TrustedBaselineKey> signed_in_baseline_key(const AppState& state, std::string& unavailable) {
  constexpr std::string_view kUnavailable = "trusted baseline key unavailable: ";
  std::string missing;
  try {
    if (const std::optional<UserContext> user = state.user_context(&missing)) {
      return trusted_baseline_key(*user->master_key);
    }
  } catch (const std::exception& e) {
    missing = e.what();
  }
  unavailable = std::string(kUnavailable) + missing;
  return std::nullopt;
}

// Throwing form of signed_in_baseline_key, for callers that cannot go on without the key.
TrustedBaselineKey trusted_baseline_key(const AppState& state) {
  std::string unavailable;
  if (std::optional<TrustedBaselineKey> key = signed_in_baseline_key(state, unavailable)) return *key;
  throw AppError(unavailable);
}

std::filesystem::path trusted_backtest_root() {
  // Without a home directory the root becomes relative to the current directory, so it then
  // depends on where the process runs.
  const std::filesystem::path home = files::home_directory().value_or(std::filesystem::path("."));
  return home / ".quenlor" / "zir_data" / "backtests";
}

// Joins without checking the reference. Saving and loading call check_reference first, and the
// provenance check passes only a reference equal to the one it recomputed.
std::filesystem::path trusted_backtest_path_in(const std::filesystem::path& dir, std::string_view reference) {
  return dir / (std::string(reference) + ".json");
}

std::filesystem::path trusted_backtest_path(std::string_view reference) {
  return trusted_backtest_path_in(trusted_backtest_root(), reference);
}

std::filesystem::path trusted_baseline_mac_path(const std::filesystem::path& artifact) {
  std::filesystem::path mac = artifact;
  // Only the last extension is replaced: "r.json" gives "r.mac" and "a.b.json" gives "a.b.mac", so
  // references that differ keep separate MAC files.
  mac.replace_extension(".mac");
  return mac;
}

// HMAC-SHA-256 over the bytes as given, as 64 lowercase hex characters. The multi-part calls are
// used because init takes the key length explicitly.
std::string trusted_baseline_mac(const TrustedBaselineKey& key, std::string_view bytes) {
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.bytes.data(), key.bytes.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  return lower_hex(mac);
}

void verify_trusted_baseline_mac(const TrustedBaselineKey& key, const std::filesystem::path& artifact_path,
                                 std::string_view bytes) {
  std::string stored;
  try {
    // Whatever keeps the MAC from being read ends in the same text as a wrong MAC, so an artifact
    // without its MAC file counts as not authenticated.
    stored = files::read_regular_file(trusted_baseline_mac_path(artifact_path), kMaxMacBytes);
  } catch (const std::exception&) {
    throw AppError(std::string(kArtifactNotAuthenticated));
  }
  const std::string expected = trusted_baseline_mac(key, bytes);
  // The sizes are compared first because sodium_memcmp reads the given length from both buffers.
  // It takes the same time wherever the bytes differ. The match is exact, so even a trailing
  // newline in the stored file is refused.
  if (stored.size() != expected.size() || sodium_memcmp(stored.data(), expected.data(), expected.size()) != 0) {
    throw AppError(std::string(kArtifactNotAuthenticated));
  }
}

std::string read_authenticated_artifact(const TrustedBaselineKey& key, const std::filesystem::path& path) {
  // The lock spans both reads, the artifact here and its MAC inside the verification, so the pair
  // cannot change between them within this process.
  std::lock_guard held(artifact_files_lock());
  std::string text;
  try {
    text = files::read_regular_file(path, kMaxArtifactBytes);
  } catch (const std::exception& e) {
    throw AppError("failed to read baseline artifact " + path.string() + ": " + e.what());
  }
  verify_trusted_baseline_mac(key, path, text);
  return text;
}

// Hashes the script's exact bytes, so a change of whitespace alone already makes it a different
// version.
std::string script_sha256_hex(std::string_view script) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(script.data()), script.size());
  return lower_hex(digest);
}

// Writes the offset as digits: "2024-01-02T03:04:05Z" becomes "2024-01-02T03:04:05+00:00". Text
// with another ending is returned as it is.
std::string rfc3339_plus_zero(zir::UtcDateTime time) {
  std::string text = zir::format_rfc3339_utc(time);
  if (!text.empty() && text.back() == 'Z') {
    text.pop_back();
    text += "+00:00";
  }
  return text;
}

// Builds the bytes that are both stored and authenticated. The key names must stay those that
// validate_artifact_value looks up, or a newly written artifact would be refused on reading.
std::string trusted_artifact_text(std::string_view reference, std::string_view script,
                                  const zir::StrategyBaseline& baseline, const RuntimeIdentity& identity,
                                  zir::UtcDateTime generated_at) {
  JsonValue artifact = JsonValue::object();
  artifact["baseline"] = codec::to_json_value(baseline);
  artifact["backtestRef"] = std::string(reference);
  artifact["scriptSha256"] = script_sha256_hex(script);
  artifact["identity"] = codec::to_json_value(identity);
  artifact["generatedAt"] = rfc3339_plus_zero(generated_at);
  try {
    // dump can throw, for instance on a string that is not valid UTF-8; the error is passed on as
    // AppError like the other failures here.
    return artifact.dump(2);
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }
}

std::filesystem::path persist_trusted_baseline_artifact(const TrustedBaselineKey& key, std::string_view reference,
                                                        std::string_view script, const zir::StrategyBaseline& baseline,
                                                        const RuntimeIdentity& identity) {
  return persist_trusted_baseline_artifact_in(
      trusted_backtest_root(), key, reference, script, baseline, identity,
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

std::filesystem::path persist_trusted_baseline_artifact_in(const std::filesystem::path& dir,
                                                           const TrustedBaselineKey& key, std::string_view reference,
                                                           std::string_view script,
                                                           const zir::StrategyBaseline& baseline,
                                                           const RuntimeIdentity& identity, zir::UtcDateTime now) {
  // The reference is checked before the folder is touched or a name built from it, so a refused
  // one leaves nothing on disk.
  check_reference(reference);
  make_private_folder(dir);
  const std::string text = trusted_artifact_text(reference, script, baseline, identity, now);
  // The random part gives each write its own temporaries, so even another process saving the same
  // reference does not collide with them.
  const std::string stem = "." + std::string(reference) + "-" + new_uuid_v4();
  const std::filesystem::path temp = dir / (stem + ".tmp");
  const std::filesystem::path mac_temp = dir / (stem + ".mac.tmp");
  const std::filesystem::path target = trusted_backtest_path_in(dir, reference);
  // Taken once the text is ready and held through both renames, since a reader let in between them
  // would find a mismatched pair.
  std::lock_guard held(artifact_files_lock());
  if (const int code = write_new_file(temp, text); code != 0) {
    throw AppError("failed to write trusted backtest artifact: " + errno_text(code));
  }
  // The MAC of the new bytes is in place before they are: a reader meanwhile
  // finds the old artifact unauthenticated (refused), never a forged one
  // accepted.
  if (const int code = write_new_file(mac_temp, trusted_baseline_mac(key, text)); code != 0) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw AppError("failed to write trusted backtest artifact: " + errno_text(code));
  }
  // publish removes only the temporary it was given, so the artifact's own temporary has to be
  // removed here.
  if (const int code = publish(mac_temp, trusted_baseline_mac_path(target)); code != 0) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    throw AppError("failed to publish trusted backtest artifact: " + errno_text(code));
  }
  if (const int code = publish(temp, target); code != 0) {
    throw AppError("failed to publish trusted backtest artifact: " + errno_text(code));
  }
  (void)files::flush_folder(dir);
  return target;
}

// Returns nothing only when the file cannot be found by stat; once it is there, each later failure
// throws. The baseline is decoded once and dropped, so that broken metrics fail here and not when
// the caller first uses them.
std::optional<LoadedArtifact> load_trusted_backtest_artifact_from(const std::filesystem::path& dir,
                                                                  const TrustedBaselineKey& key,
                                                                  const ArtifactExpectation& expected) {
  check_reference(expected.reference);
  const std::filesystem::path path = trusted_backtest_path_in(dir, expected.reference);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const std::string text = read_authenticated_artifact(key, path);
  JsonValue artifact;
  try {
    artifact = JsonValue::parse(text);
  } catch (const std::exception& e) {
    throw AppError("invalid baseline artifact " + path.string() + ": " + e.what());
  }
  if (auto failure = validate_artifact_value(artifact, expected)) throw AppError(*failure);
  (void)artifact_baseline(artifact);
  return LoadedArtifact{std::move(artifact), path};
}

// Returns the first failure as text, or nothing when the artifact is acceptable. It does not look
// at the MAC, so the text must have been authenticated before it was parsed.
std::optional<std::string> validate_artifact_value(const JsonValue& artifact, const ArtifactExpectation& expected) {
  if (!artifact.is_object()) return "baseline artifact must be a JSON object";
  if (json_member(artifact, "baseline") == nullptr) return "baseline artifact is missing baseline metrics";
  const JsonValue* ref = first_present(artifact, "backtestRef", "backtest_ref");
  if (ref == nullptr || !ref->is_string()) return "baseline artifact is missing backtestRef";
  const std::string_view trimmed_ref = codec::trim_unicode_white_space(ref->get_ref<const std::string&>());
  if (trimmed_ref.empty()) return "baseline artifact is missing backtestRef";
  if (trimmed_ref != expected.reference) return "baseline artifact backtestRef does not match the requested backtest";
  const JsonValue* sha = first_present(artifact, "scriptSha256", "script_sha256");
  if (sha == nullptr || !sha->is_string()) return "baseline artifact is missing scriptSha256";
  // Hex digits mean the same in either case, so upper case is accepted and surrounding white space
  // ignored.
  if (!ascii_iequals(codec::trim_unicode_white_space(sha->get_ref<const std::string&>()),
                     script_sha256_hex(expected.script))) {
    return "baseline artifact belongs to a different script version";
  }
  const JsonValue* identity_value = json_member(artifact, "identity");
  if (identity_value == nullptr) return "baseline artifact is missing its backtest identity";
  RuntimeIdentity identity;
  try {
    // An identity that cannot be decoded becomes a returned text like the other failures, so
    // content errors do not escape as exceptions.
    identity = codec::read_json_value<RuntimeIdentity>(JsonValue(*identity_value));
  } catch (const std::exception& e) {
    return std::string("invalid baseline artifact identity: ") + e.what();
  }
  if (!(identity == expected.identity)) {
    return "baseline artifact belongs to a different provider, timeframe, date range, universe, or initial capital";
  }
  const JsonValue* generated = first_present(artifact, "generatedAt", "generated_at");
  if (generated == nullptr || !generated->is_string()) return "baseline artifact is missing generatedAt";
  const auto at = zir::parse_rfc3339(generated->get_ref<const std::string&>());
  if (!at) return "invalid baseline artifact generatedAt: input is not an RFC 3339 date-time";
  // Must precede the arithmetic below: the cap keeps the span representable. At the 36500 days the
  // rules name, it is 3,153,600,000 seconds, or about 3.2e18 nanoseconds, within a signed 64-bit
  // count.
  if (expected.max_age_days == 0 || expected.max_age_days > kMaxEligibilityAgeDays) {
    return "eligibilityMaxAgeDays must be between 1 and " + std::to_string(kMaxEligibilityAgeDays);
  }
  const std::string days = std::to_string(expected.max_age_days);
  if (*at > expected.now + kFutureSlack) return "baseline artifact timestamp is in the future";
  // 30 days make 2,592,000 seconds. An artifact exactly that old still passes, since only a
  // strictly earlier time is refused.
  const auto max_age = std::chrono::seconds(86400) * static_cast<std::int64_t>(expected.max_age_days);
  if (*at < expected.now - max_age) return "baseline artifact is older than the allowed " + days + " days";
  std::optional<zir::CivilDate> end;
  // The end may be a full timestamp or a plain date; both are reduced to a day. This runs even
  // when the window check is skipped, so an unreadable end date is refused either way.
  if (const auto end_at = zir::parse_rfc3339(identity.end)) {
    end = utc_date_of(*end_at);
  } else {
    const YmdRead read = read_ymd_date(identity.end);
    if (!read.date) return "invalid baseline artifact backtest end date: " + std::string(read.reason);
    end = read.date;
  }
  if (!expected.skip_window_check) {
    // The window is compared by whole UTC days, so the time of day does not matter. At 10:00 on
    // 2024-03-31 with 30 days allowed the limit is 2024-03-01: a window ending that day passes,
    // one ending on 2024-02-29 does not.
    const auto floor = utc_date_of(expected.now - max_age);
    if (zir::days_from_civil(*end) < zir::days_from_civil(*floor)) {
      return "baseline backtest window ends more than " + days + " days ago";
    }
  }
  return std::nullopt;
}

// Decodes the metrics alone and checks nothing else, so it belongs after validation. A missing or
// malformed baseline throws AppError.
zir::StrategyBaseline artifact_baseline(const JsonValue& artifact) {
  const JsonValue* baseline = json_member(artifact, "baseline");
  if (baseline == nullptr) throw AppError("baseline artifact is missing baseline metrics");
  try {
    return codec::read_json_value<zir::StrategyBaseline>(JsonValue(*baseline));
  } catch (const std::exception& e) {
    throw AppError(std::string("invalid baseline metrics in artifact: ") + e.what());
  }
}

}  // namespace quenlor::app

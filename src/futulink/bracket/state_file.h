#pragma once
// futu-brackets.json: every bracket of the registry and the fill ids it has
// applied, pretty-printed (two spaces a level, no line feed after the last
// brace):
//
//   {
//     "seen_fill_ids": [ ...oldest first... ],
//     "brackets": [
//       { "run_key": ..., <the LiveBracket's members, bracket_codecs.h> }
//     ]
//   }
//
// Both keys read as empty when absent (null fails); a later record of one
// run key replaces an earlier one; a fill id listed twice counts once, and
// of more than the registry keeps only the newest are kept. No other check
// is made of what is read.
//
// Shared by both state files (the timed orders' too): how the file is read
// and written. Reading: only a file that is not there (ENOENT) is "nothing";
// every other failure (no permission, a directory, a file above the cap) is
// an error. Writing: the folder and its missing ancestors are made 0700,
// the file (0600) goes through common/file_io's replace_file_atomically
// ("<target>.tmp.<pid>.<n>", the file and the folder fsynced), so a reader
// or a restart after a crash or a power cut finds the old file or the new
// one whole.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/codec/codec_error.h"
#include "futulink/bracket/live_bracket.h"
#include "futulink/bracket/result.h"
#include "futulink/bracket/seen_fill_ids.h"

namespace futulink {

using BracketMap = std::map<std::string, LiveBracket>;

// The largest state file read; real ones stay far below it.
inline constexpr std::uint64_t kMaxStateFileBytes = std::uint64_t{256} << 20;

// The file's bytes, nothing when there is no file; an error text (the
// system's, or file_io's for a file that is not regular or too large).
FutuResult<std::optional<std::string>> read_state_file(const std::filesystem::path& path);
// Nothing, or the system's text of what failed.
std::optional<std::string> write_state_file(const std::filesystem::path& path, std::string_view bytes);

// The state file at `path` decoded by `decode` (which throws CodecError),
// nothing when there is no file, or "cannot load persisted futu <what>
// <path>: <err>" for any other failure.
template <class Decode>
auto load_state_file(const std::filesystem::path& path, std::string_view what, Decode decode)
    -> FutuResult<std::optional<decltype(decode(std::string_view()))>> {
  using Decoded = decltype(decode(std::string_view()));
  const auto failed = [&](const std::string& err) {
    return FutuError{"cannot load persisted futu " + std::string(what) + " " + path.string() + ": " + err};
  };
  FutuResult<std::optional<std::string>> bytes = read_state_file(path);
  if (!bytes) return failed(bytes.error());
  if (!bytes.value()) return std::optional<Decoded>();
  try {
    return std::optional<Decoded>(decode(*bytes.value()));
  } catch (const quenlor::codec::CodecError& e) {
    return failed(e.what());
  }
}

struct BracketState {
  BracketMap brackets;
  SeenFillIds seen_fill_ids;
};

// The texts of bracket records as the file holds them, by run key: a
// registry keeps those of the brackets it has not changed since its last
// write, so that a write encodes only what changed.
using BracketTextCache = std::unordered_map<std::string, std::string>;

// The file's text for the registry's content; nothing when a number in it
// is not finite (the file has no way to write one that reads back). With a
// cache, the texts it holds are taken as they are and the missing ones are
// added to it.
std::optional<std::string> encode_bracket_state(const BracketMap& brackets, const SeenFillIds& seen_fill_ids,
                                                BracketTextCache* cache = nullptr);
// Throws quenlor::codec::CodecError (" at line L column C").
BracketState decode_bracket_state(std::string_view text);

// Whether every number of the bracket is finite.
bool bracket_is_finite(const LiveBracket& bracket) noexcept;

}  // namespace futulink

/*
 * Moves the bracket registry between memory and its JSON text, and whole files between disk and
 * memory. Encoding first refuses numbers that are not finite, then gathers one text per bracket,
 * from the cache or made on the spot, and joins them by hand with the fill id text that
 * SeenFillIds keeps ready. Decoding goes the other way through the record codecs below. The two
 * sides share no layout code, so a key renamed on one side must be renamed on the other.
 */
#include "futulink/bracket/state_file.h"

#include <cerrno>
#include <cmath>
#include <utility>
#include <vector>

#include "common/codec/json_pretty_writer.h"
#include "common/file_io.h"
#include "futulink/bracket/bracket_codecs.h"

namespace futulink {

namespace {

// One bracket as the file holds it: its run key beside its own members.
struct PersistedLiveBracket {
  std::string run_key;
  LiveBracket bracket;

  QUENLOR_RECORD(PersistedLiveBracket, QUENLOR_FIELD(run_key, "run_key"), QUENLOR_FLATTEN(bracket))
};

// Used for decoding alone: encode_bracket_state spells the same two keys itself.
struct PersistedBracketRegistry {
  std::vector<std::string> seen_fill_ids;
  std::vector<PersistedLiveBracket> brackets;

  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(PersistedBracketRegistry, QUENLOR_FIELD(seen_fill_ids, "seen_fill_ids").with_default(),
                 QUENLOR_FIELD(brackets, "brackets").with_default())
};

// An absent order has no number to check, so it counts as finite.
bool finite(const std::optional<FutuOrderSpec>& spec) noexcept { return !spec || !non_finite_field(*spec); }

}  // namespace

FutuResult<std::optional<std::string>> read_state_file(const std::filesystem::path& path) {
  try {
    return std::optional<std::string>(quenlor::files::read_regular_file(path, kMaxStateFileBytes));
  } catch (const quenlor::files::FileError& error) {
    // Both tests are needed: ENOENT from a step after the opening stays an error instead of
    // passing for "no file yet".
    if (error.opening() && error.code() == ENOENT) return std::optional<std::string>();
    return FutuError{error.what()};
  }
}

std::optional<std::string> write_state_file(const std::filesystem::path& path, std::string_view bytes) {
  // A bare file name has an empty parent path, and then there is no folder to make.
  if (const std::filesystem::path folder = path.parent_path(); !folder.empty()) {
    if (const int code = quenlor::files::create_folders(folder, 0700); code != 0) {
      return quenlor::files::error_text(code);
    }
  }
  try {
    quenlor::files::replace_file_atomically(path, bytes, 0600);
  } catch (const quenlor::files::FileError& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

// Covers the seven quantities of the state and the three optional orders. A new floating-point
// member has to be added here, or encode_bracket_state will not refuse the values it cannot write.
bool bracket_is_finite(const LiveBracket& bracket) noexcept {
  const OcaBracket& s = bracket.state;
  for (const double q : {s.parent_filled, s.tp_filled, s.sl_filled, s.exit_filled, s.tp_armed, s.sl_armed,
                         s.exit_armed}) {
    if (!std::isfinite(q)) return false;
  }
  return finite(bracket.take_profit) && finite(bracket.stop_loss) && finite(bracket.exit);
}

// One bracket record at the depth of the file's "brackets" elements: its
// own pretty text with every line after the first indented four spaces
// more (a line feed inside a string is written escaped, so every raw line
// feed is the layout's).
std::string encode_bracket_record(const std::string& run_key, const LiveBracket& bracket) {
  // Written as if at depth zero; the copying loop below then shifts it to its place.
  std::string flat;
  quenlor::codec::JsonPrettyWriter writer(flat);
  writer.begin_object();
  writer.key("run_key");
  writer.string(run_key);
  quenlor::codec::ValueCodec<LiveBracket>::write_members(writer, bracket);
  writer.end_object();
  std::string out;
  out.reserve(flat.size() + flat.size() / 8);
  for (const char c : flat) {
    out.push_back(c);
    // The indent follows the line feed, so the first line gets none here; encode_bracket_state
    // puts it in front of the record.
    if (c == '\n') out.append("    ");
  }
  return out;
}

std::optional<std::string> encode_bracket_state(const BracketMap& brackets, const SeenFillIds& seen_fill_ids,
                                                BracketTextCache* cache) {
  // All brackets are checked before any text is made, so a refusal leaves the cache as it was, and
  // a bad number is found even where a cached text exists.
  for (const auto& [run_key, bracket] : brackets) {
    if (!bracket_is_finite(bracket)) return std::nullopt;
  }
  std::vector<std::string> fresh;  // the record texts made here without a cache
  // Required, not just faster: `records` points into this vector, and growth beyond the reserved
  // room would move the strings and leave those pointers dangling.
  if (cache == nullptr) fresh.reserve(brackets.size());
  std::vector<const std::string*> records;
  records.reserve(brackets.size());
  // The fixed text around the lists takes at most 49 characters, and each record adds a separator
  // of at most 6, so 64 and the 8 per record below cover the whole output.
  std::size_t size = 64 + seen_fill_ids.encoded().size();
  for (const auto& [run_key, bracket] : brackets) {
    const std::string* text = nullptr;
    if (cache != nullptr) {
      auto it = cache->find(run_key);
      // A text found in the cache is not compared with the bracket, so the caller must erase the
      // entry of a changed bracket first. Pointers to elements of an unordered_map survive later
      // insertions, which lets `records` keep them.
      if (it == cache->end()) it = cache->emplace(run_key, encode_bracket_record(run_key, bracket)).first;
      text = &it->second;
    } else {
      text = &fresh.emplace_back(encode_bracket_record(run_key, bracket));
    }
    records.push_back(text);
    size += text->size() + 8;
  }
  // The layout of common/codec/json_pretty_writer.h, put together from the pieces.
  std::string out;
  out.reserve(size);
  out.append("{\n  \"seen_fill_ids\": [");
  if (const std::string_view ids = seen_fill_ids.encoded(); !ids.empty()) {
    // With no ids this is skipped and the list closes on the same line, as "[]".
    out.append(ids.substr(1)).append("\n  ");
  }
  out.append("],\n  \"brackets\": [");
  for (std::size_t i = 0; i < records.size(); ++i) {
    out.append(i == 0 ? "\n    " : ",\n    ").append(*records[i]);
  }
  if (!records.empty()) out.append("\n  ");
  out.append("]\n}");
  return out;
}

BracketState decode_bracket_state(std::string_view text) {
  PersistedBracketRegistry persisted = quenlor::codec::read_json_text<PersistedBracketRegistry>(text);
  BracketState state;
  // Oldest first: of a list longer than the registry keeps, the newest stay.
  for (std::string& id : persisted.seen_fill_ids) state.seen_fill_ids.add(std::move(id));
  for (PersistedLiveBracket& record : persisted.brackets) {
    // insert_or_assign lets the later of two records with one run key win; emplace would keep the
    // earlier.
    state.brackets.insert_or_assign(std::move(record.run_key), std::move(record.bracket));
  }
  return state;
}

}  // namespace futulink

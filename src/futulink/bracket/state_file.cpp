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

struct PersistedBracketRegistry {
  std::vector<std::string> seen_fill_ids;
  std::vector<PersistedLiveBracket> brackets;

  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(PersistedBracketRegistry, QUENLOR_FIELD(seen_fill_ids, "seen_fill_ids").with_default(),
                 QUENLOR_FIELD(brackets, "brackets").with_default())
};

bool finite(const std::optional<FutuOrderSpec>& spec) noexcept { return !spec || !non_finite_field(*spec); }

}  // namespace

FutuResult<std::optional<std::string>> read_state_file(const std::filesystem::path& path) {
  try {
    return std::optional<std::string>(quenlor::files::read_regular_file(path, kMaxStateFileBytes));
  } catch (const quenlor::files::FileError& error) {
    if (error.opening() && error.code() == ENOENT) return std::optional<std::string>();
    return FutuError{error.what()};
  }
}

std::optional<std::string> write_state_file(const std::filesystem::path& path, std::string_view bytes) {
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

bool bracket_is_finite(const LiveBracket& bracket) noexcept {
  const OcaBracket& s = bracket.state;
  for (const double q : {s.parent_filled, s.tp_filled, s.sl_filled, s.exit_filled, s.tp_armed, s.sl_armed,
                         s.exit_armed}) {
    if (!std::isfinite(q)) return false;
  }
  return finite(bracket.take_profit) && finite(bracket.stop_loss) && finite(bracket.exit);
}

std::optional<std::string> encode_bracket_state(const BracketMap& brackets, const SeenFillIds& seen_fill_ids) {
  for (const auto& [run_key, bracket] : brackets) {
    if (!bracket_is_finite(bracket)) return std::nullopt;
  }
  std::string out;
  std::size_t ids_bytes = 0;
  for (const std::string& id : seen_fill_ids) ids_bytes += id.size() + 8;
  out.reserve(64 + ids_bytes + brackets.size() * 2048);
  quenlor::codec::JsonPrettyWriter writer(out);
  writer.begin_object();
  writer.key("seen_fill_ids");
  writer.begin_array();
  for (const std::string& id : seen_fill_ids) writer.string(id);
  writer.end_array();
  writer.key("brackets");
  writer.begin_array();
  for (const auto& [run_key, bracket] : brackets) {
    writer.begin_object();
    writer.key("run_key");
    writer.string(run_key);
    quenlor::codec::ValueCodec<LiveBracket>::write_members(writer, bracket);
    writer.end_object();
  }
  writer.end_array();
  writer.end_object();
  return out;
}

BracketState decode_bracket_state(std::string_view text) {
  PersistedBracketRegistry persisted = quenlor::codec::read_json_text<PersistedBracketRegistry>(text);
  BracketState state;
  // Oldest first: of a list longer than the registry keeps, the newest stay.
  for (std::string& id : persisted.seen_fill_ids) state.seen_fill_ids.add(std::move(id));
  for (PersistedLiveBracket& record : persisted.brackets) {
    state.brackets.insert_or_assign(std::move(record.run_key), std::move(record.bracket));
  }
  return state;
}

}  // namespace futulink

/*
 * Reads the cached symbol index from JSON, replaces its file, and works out refresh times. Parsing
 * is one pass: IndexReader takes the parser's events, puts entries and position maps straight into
 * their final containers and keeps a small tree of the rest, which parse_local_symbol_search_index
 * then checks and joins with them. Format faults travel as IndexFormatError; reading the index
 * turns them into AppError, asking for its tag into an empty result. The time functions use whole
 * UTC seconds and are independent of the file handling.
 */
#include "app/financial/symbol_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <date/date.h>
#include <date/tz.h>
#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "zir/instruments/symbol_index.h"

namespace quenlor::app::financial {

namespace {

using codec::JsonValue;

// The order is also that of the positional form, and the map loop in the parse function relies on
// it when it takes parts[i + 1].
const char* kKeys[] = {"symbols", "symbol_prefix_map", "name_word_map", "last_updated"};

// Words the found value for an "invalid type" text: -5 gives "integer `-5`", and a string keeps
// its JSON quotes. Containers are named by kind alone, so the text stays short whatever they hold.
std::string type_of(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null: return "null";
    case JsonValue::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case JsonValue::value_t::number_integer: return "integer `" + value.dump() + "`";
    case JsonValue::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case JsonValue::value_t::number_float: return "floating point `" + value.dump() + "`";
    case JsonValue::value_t::string: return "string " + value.dump();
    case JsonValue::value_t::array: return "a sequence";
    case JsonValue::value_t::object: return "a map";
    default: return "a value";
  }
}

// An empty `at` stands for the root and leaves the place off; otherwise the text ends like "null,
// expected a string at last_updated".
[[noreturn]] void fail_type(const JsonValue& value, std::string_view expected, const std::string& at) {
  throw IndexFormatError("invalid type: " + type_of(value) + ", expected " + std::string(expected) +
                         (at.empty() ? "" : " at " + at));
}

// Moves the text out, so `value` must not be read afterwards.
std::string take_text(JsonValue& value, const std::string& at) {
  if (!value.is_string()) fail_type(value, "a string", at);
  return std::move(value.get_ref<std::string&>());
}

// Reads a map part that stayed in the tree. A root part that is no object is never diverted, so it
// is refused here: "symbol_prefix_map":[] gives "invalid type: a sequence, expected a map at
// symbol_prefix_map".
std::map<std::string, std::vector<std::uint64_t>, std::less<>> read_position_map(JsonValue& value,
                                                                                 const std::string& at) {
  if (!value.is_object()) fail_type(value, "a map", at);
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> out;
  for (auto& [key, list] : value.items()) {
    if (!list.is_array()) fail_type(list, "a sequence", at + "." + key);
    std::vector<std::uint64_t> positions;
    positions.reserve(list.size());
    for (const JsonValue& position : list) {
      if (!position.is_number_unsigned()) fail_type(position, "u64", at + "." + key);
      positions.push_back(position.get<std::uint64_t>());
    }
    out.emplace(key, std::move(positions));
  }
  return out;
}

// Splits an entry held in the tree: the four known texts move into its fields and other members
// into its attributes, leaving `value` spent. Unknown keys are kept, not refused.
LocalSymbolInfo read_entry(JsonValue& value, std::size_t position) {
  // The place of a fault is only spelled out when there is one.
  const auto at = [position] { return "symbols[" + std::to_string(position) + "]"; };
  if (!value.is_object()) fail_type(value, "struct LocalSymbolInfo", at());
  LocalSymbolInfo entry;
  auto attributes = std::make_shared<JsonValue>(JsonValue::object());
  // The keys are distinct (the reader refused repeats), so the others are
  // appended as they come.
  auto& others = attributes->get_ref<JsonValue::object_t&>();
  bool seen[4] = {false, false, false, false};
  std::string* slots[4] = {&entry.symbol, &entry.name, &entry.exchange, &entry.category};
  static const char* const names[4] = {"symbol", "name", "exchange", "category"};
  for (auto& member : value.get_ref<JsonValue::object_t&>()) {
    const std::string& key = member.first;
    JsonValue& field = member.second;
    int which = -1;
    for (int i = 0; i < 4; ++i) {
      if (key == names[i]) which = i;
    }
    if (which < 0) {
      static_cast<JsonValue::object_t::Container&>(others).emplace_back(key, std::move(field));
      continue;
    }
    if (!field.is_string()) fail_type(field, "a string", at() + "." + key);
    *slots[which] = std::move(field.get_ref<std::string&>());
    // A flag marks the field as present because "" is a valid value and an empty slot would not
    // tell the two apart.
    seen[which] = true;
  }
  for (int i = 0; i < 4; ++i) {
    if (!seen[i]) throw IndexFormatError(std::string("missing field `") + names[i] + "` at " + at());
  }
  entry.attributes = std::move(attributes);
  return entry;
}

// Builds the index's value from the parser's events. The two position maps
// hold a key per symbol prefix and per name word, often a million keys:
// they go straight into their std::map instead of an order-keeping object
// (whose insertion searches every key before it). Their format errors are
// kept and raised after the entries', as a reading of the whole value
// would. Every other value is built as it stands; a key given twice in an
// object is refused (checked among an object's first 16 keys, and in the
// position maps always).
class IndexReader {
 public:
  using Positions = std::map<std::string, std::vector<std::uint64_t>, std::less<>>;
  using Members = JsonValue::object_t::Container;

  // After the parse this holds the outline only: streamed symbols leave an empty array here and a
  // diverted map an empty object, which is enough for the later checks on presence and type.
  JsonValue root;
  Positions maps[2];
  bool diverted[2] = {false, false};
  std::optional<std::string> map_error[2];
  // The root's entries, read as they come (their other keys built as
  // values), with the first fault among them.
  std::vector<LocalSymbolInfo> entries;
  bool entries_read = false;
  std::optional<std::string> entry_error;

  bool null() { return scalar(JsonValue(nullptr)); }
  bool boolean(bool value) { return scalar(JsonValue(value)); }
  bool number_integer(std::int64_t value) { return scalar(JsonValue(value)); }
  // The parser reports negative integers through number_integer, so what arrives here in a key's
  // list is a valid position. A -1 goes through scalar instead and is noted as no u64.
  bool number_unsigned(std::uint64_t value) {
    if (in_list()) {
      current_->push_back(value);
      return true;
    }
    return scalar(JsonValue(value));
  }
  bool number_float(double value, const std::string&) { return scalar(JsonValue(value)); }
  bool string(std::string& value) {
    // A known field's text goes straight into the entry and never enters its attributes.
    if (field_ >= 0 && in_entry()) {
      *entry_slot(field_) = std::move(value);
      seen_[field_] = true;
      field_ = -1;
      return true;
    }
    return scalar(JsonValue(std::move(value)));
  }
  bool binary(JsonValue::binary_t&) { return scalar(JsonValue(nullptr)); }

  bool start_object(std::size_t) {
    if (map_ >= 0) return open_in_map('o');
    // The entry's object is not placed in the root. Its attributes object becomes the top of the
    // stack instead, so members with other keys land there by the ordinary path.
    if (at_entry()) {
      entries.emplace_back();
      attributes_ = std::make_shared<JsonValue>(JsonValue::object());
      stack_.push_back(attributes_.get());
      std::fill(std::begin(seen_), std::end(seen_), false);
      field_ = -1;
      return true;
    }
    note_field_shape("a map");
    // Asked before place, which moves key_ away. The map is not pushed on stack_; nesting_ follows
    // its depth, so the root is on top again once the map closes.
    if (const int which = map_at_this_point(); which >= 0) {
      (void)place(JsonValue::object());  // the key is there; its content is kept apart
      map_ = which;
      diverted[which] = true;
      nesting_.assign(1, 'm');
      return true;
    }
    stack_.push_back(place(JsonValue::object()));
    return true;
  }
  bool key(std::string& key) {
    if (map_ >= 0) {
      if (nesting_.size() == 1) {
        // Keys mostly come in order: try the end first.
        auto& map = maps[map_];
        // After "AA", the key "AB" is greater than the last and goes in at the end without a
        // search; "A" would take the searching path. Only that path can meet a repeat, which shows
        // as an unchanged size.
        const bool after_last = map.empty() || std::prev(map.end())->first < key;
        const std::size_t before = map.size();
        auto at = after_last ? map.emplace_hint(map.end(), key, std::vector<std::uint64_t>{})
                             : map.try_emplace(key).first;
        const bool inserted = map.size() != before;
        if (!inserted) throw IndexFormatError("duplicate field `" + key + "`");
        // Nodes of a std::map do not move, so this pointer stays good while the key's list fills.
        current_ = &at->second;
        key_ = std::move(key);
      }
      return true;
    }
    if (in_entry()) {
      field_ = -1;
      for (int i = 0; i < 4; ++i) {
        if (key == kFieldNames[i]) field_ = i;
      }
      // A text already stored is not among the object's members, so the check below would miss its
      // repeat; seen_ catches it.
      if (field_ >= 0 && seen_[field_]) throw IndexFormatError("duplicate field `" + key + "`");
    }
    const Members& members = stack_.back()->get_ref<JsonValue::object_t&>();
    const std::size_t checked = std::min<std::size_t>(members.size(), 16);
    for (std::size_t i = 0; i < checked; ++i) {
      if (members[i].first == key) throw IndexFormatError("duplicate field `" + key + "`");
    }
    key_ = std::move(key);
    return true;
  }
  bool end_object() {
    if (map_ >= 0) return close_in_map();
    if (in_entry()) {
      // Missing fields are noted, not thrown, so a syntax error or a repeated key later in the
      // text is reported in their place.
      for (int i = 0; i < 4; ++i) {
        if (!seen_[i]) note_entry(std::string("missing field `") + kFieldNames[i] + "` at " + entry_place());
      }
      entries.back().attributes = std::move(attributes_);
      stack_.pop_back();
      return true;
    }
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (map_ >= 0) return open_in_map('a');
    note_field_shape("a sequence");
    // Must be settled before place, which moves key_ away and makes an empty root list non-empty;
    // either would change the answer.
    const bool symbols = at_symbols();
    if (at_entry()) {
      entries.emplace_back();  // counted, never used: the parse fails
      note_entry("invalid type: a sequence, expected struct LocalSymbolInfo at " + entry_place());
    }
    stack_.push_back(place(JsonValue::array()));
    if (symbols) {
      in_symbols_ = true;
      entries_read = true;
    }
    return true;
  }
  bool end_array() {
    if (map_ >= 0) return close_in_map();
    // At depth 2 the array closing is "symbols" itself; arrays inside an entry close at a greater
    // depth.
    if (in_symbols_ && stack_.size() == 2) in_symbols_ = false;
    stack_.pop_back();
    return true;
  }
  // Handlers return true and faults throw, so the result of sax_parse carries no news and is
  // dropped by the caller.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) {
    throw IndexFormatError(without_id(e.what()));
  }

  // Cuts the library's bracketed prefix: "[json.exception.parse_error.101] parse error at ..."
  // becomes "parse error at ...".
  static std::string without_id(std::string what) {
    const auto cut = what.find("] ");
    return cut == std::string::npos ? what : what.substr(cut + 2);
  }

 private:
  static constexpr const char* kMapNames[2] = {"symbol_prefix_map", "name_word_map"};
  static constexpr const char* kFieldNames[4] = {"symbol", "name", "exchange", "category"};

  // The root's "symbols" array is about to start.
  bool at_symbols() const {
    // In a root list only the first element qualifies, as the list is still empty when it starts.
    if (stack_.size() != 1 || entries_read) return false;
    const JsonValue& top = *stack_.front();
    return (top.is_object() && key_ == "symbols") || (top.is_array() && top.empty());
  }
  // An element of the root's "symbols" array is about to start.
  bool at_entry() const { return in_symbols_ && stack_.size() == 2; }
  // Inside an entry's own object (not a value nested in it).
  bool in_entry() const { return in_symbols_ && stack_.size() == 3; }
  std::string* entry_slot(int field) {
    LocalSymbolInfo& entry = entries.back();
    std::string* slots[4] = {&entry.symbol, &entry.name, &entry.exchange, &entry.category};
    return slots[field];
  }
  // Needs at least one entry. Faulty elements are therefore appended before their fault is worded:
  // in [{...}, 5] the 5 is reported at symbols[1].
  std::string entry_place() const { return "symbols[" + std::to_string(entries.size() - 1) + "]"; }
  // Keeps the first fault only, so the report names the earliest place in the text.
  void note_entry(std::string text) {
    if (!entry_error) entry_error = std::move(text);
  }
  // A value of one of the four text fields that is not a text.
  void note_field(const JsonValue& value) {
    if (field_ < 0 || !in_entry()) return;
    note_entry("invalid type: " + type_of(value) + ", expected a string at " + entry_place() + "." +
               kFieldNames[field_]);
    field_ = -1;
  }
  void note_field_shape(const char* shape) {
    if (field_ < 0 || !in_entry()) return;
    note_entry(std::string("invalid type: ") + shape + ", expected a string at " + entry_place() + "." +
               kFieldNames[field_]);
    field_ = -1;
  }

  // 0 or 1 when the value about to start is a position map of the root.
  int map_at_this_point() const {
    if (stack_.size() != 1) return -1;
    const JsonValue& top = *stack_.front();
    if (top.is_object()) {
      for (int i = 0; i < 2; ++i) {
        if (key_ == kMapNames[i] && !diverted[i]) return i;
      }
    } else if (top.is_array() && (top.size() == 1 || top.size() == 2)) {
      // In a root list the elements already placed give the position: one means the prefix map is
      // next (0), two the word map (1).
      return static_cast<int>(top.size()) - 1;
    }
    return -1;
  }

  // Adds a value to the innermost open container and returns its address there. In an object it
  // uses up key_, so anything that depends on the key must be decided first.
  JsonValue* place(JsonValue value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    JsonValue& parent = *stack_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<JsonValue::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    Members& members = parent.get_ref<JsonValue::object_t&>();
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }

  bool scalar(JsonValue value) {
    if (map_ < 0) {
      note_field(value);
      if (at_entry()) {
        entries.emplace_back();  // counted, never used: the parse fails
        note_entry("invalid type: " + type_of(value) + ", expected struct LocalSymbolInfo at " + entry_place());
      }
      (void)place(std::move(value));
      return true;
    }
    // Directly under the map a scalar stands where a list belongs; in a key's list it is a
    // position of the wrong type. Deeper down it is ignored, as the container around it was
    // already noted.
    if (nesting_.size() == 1) {
      note(value, "a sequence");  // a key's value that is no list
    } else if (in_list()) {
      note(value, "u64");
    }
    return true;
  }
  bool in_list() const { return map_ >= 0 && nesting_.size() == 2 && nesting_.back() == 'l'; }

  // A container inside a position map: a key's list, or something wrong
  // whose content is passed over.
  bool open_in_map(char kind) {
    // For {"A":[1,[2]]} nesting_ runs "m", "ml", "mlx" and back. The inner list is noted as no
    // u64, and its 2 is not stored because in_list needs the 'l' on top.
    const char* shape = kind == 'a' ? "a sequence" : "a map";
    if (nesting_.size() == 1) {
      if (kind == 'a') {
        nesting_.push_back('l');
        return true;
      }
      note_type(shape, "a sequence");
    } else if (in_list()) {
      note_type(shape, "u64");
    }
    nesting_.push_back('x');
    return true;
  }
  bool close_in_map() {
    nesting_.pop_back();
    // The map's own closing brace empties nesting_, and later events build the tree again.
    if (nesting_.empty()) map_ = -1;
    return true;
  }
  void note(const JsonValue& value, std::string_view expected) {
    if (!map_error[map_]) {
      map_error[map_] = "invalid type: " + type_of(value) + ", expected " + std::string(expected) + " at " +
                        kMapNames[map_] + "." + key_;
    }
  }
  void note_type(const char* shape, std::string_view expected) {
    if (!map_error[map_]) {
      map_error[map_] = std::string("invalid type: ") + shape + ", expected " + std::string(expected) + " at " +
                        kMapNames[map_] + "." + key_;
    }
  }

  // Open containers, outermost first. The raw pointers hold because only the top one is appended
  // to, so no parent's storage is reallocated while a child is open.
  std::vector<JsonValue*> stack_;
  std::string key_;
  bool in_symbols_ = false;
  std::shared_ptr<JsonValue> attributes_;  // the entry being read
  bool seen_[4] = {false, false, false, false};
  int field_ = -1;  // the entry's text field whose value comes next
  int map_ = -1;
  std::string nesting_;  // 'm' the map, 'l' a key's list, 'x' passed over
  std::vector<std::uint64_t>* current_ = nullptr;
};

}  // namespace

// Syntax errors and repeated keys throw during the pass and so come first. Then follow missing
// root fields, entry faults, the two maps in order, and last_updated.
LocalSymbolSearchIndex parse_local_symbol_search_index(std::string_view text) {
  IndexReader reader;
  try {
    (void)JsonValue::sax_parse(text.begin(), text.end(), &reader);
  } catch (const nlohmann::json::exception& e) {
    throw IndexFormatError(IndexReader::without_id(e.what()));
  }
  JsonValue& root = reader.root;
  JsonValue* parts[4] = {nullptr, nullptr, nullptr, nullptr};
  if (root.is_object()) {
    for (int i = 0; i < 4; ++i) {
      const auto found = root.find(kKeys[i]);
      if (found == root.end()) throw IndexFormatError(std::string("missing field `") + kKeys[i] + "`");
      parts[i] = &*found;
    }
  } else if (root.is_array()) {
    if (root.size() != 4) {
      throw IndexFormatError("invalid length " + std::to_string(root.size()) +
                             ", expected struct LocalSymbolSearchIndex with 4 elements");
    }
    for (int i = 0; i < 4; ++i) parts[i] = &root[static_cast<std::size_t>(i)];
  } else {
    fail_type(root, "struct LocalSymbolSearchIndex", "");
  }
  LocalSymbolSearchIndex index;
  if (!parts[0]->is_array()) fail_type(*parts[0], "a sequence", "symbols");
  // Streamed entries are in the reader, and the tree's array is empty, so it must not be read for
  // them.
  if (reader.entries_read) {
    if (reader.entry_error) throw IndexFormatError(*reader.entry_error);
    index.symbols = std::move(reader.entries);
  } else {
    index.symbols.reserve(parts[0]->size());
    std::size_t position = 0;
    for (JsonValue& entry : *parts[0]) index.symbols.push_back(read_entry(entry, position++));
  }
  static const char* const map_names[2] = {"symbol_prefix_map", "name_word_map"};
  IndexReader::Positions* maps[2] = {&index.symbol_prefix_map, &index.name_word_map};
  for (int i = 0; i < 2; ++i) {
    if (!reader.diverted[i]) {
      *maps[i] = read_position_map(*parts[i + 1], map_names[i]);
    } else if (reader.map_error[i]) {
      throw IndexFormatError(*reader.map_error[i]);
    } else {
      *maps[i] = std::move(reader.maps[i]);
    }
  }
  index.last_updated = take_text(*parts[3], "last_updated");
  return index;
}

// The quotes are part of the tag: last_updated "T" with 3 symbols gives "T:3" between double
// quotes. A change that keeps both the time and the count keeps the tag.
std::string symbol_index_tag(const LocalSymbolSearchIndex& index) {
  return "\"" + index.last_updated + ":" + std::to_string(index.symbols.size()) + "\"";
}

std::filesystem::path symbol_index_file() { return zir::default_symbol_index_cache_path(); }

namespace {

// An empty file is a success with an empty text, which the parser then refuses; `error` is set
// only when nothing is returned.
std::optional<std::string> read_whole(const std::filesystem::path& file, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return std::nullopt;
  }
  return std::move(text).str();
}

}  // namespace

LocalSymbolSearchIndex read_local_symbol_index(const std::filesystem::path& given) {
  const std::filesystem::path file = given.empty() ? symbol_index_file() : given;
  std::error_code missing;
  (void)std::filesystem::status(file, missing);
  // A failed status query, for instance for lack of permission on a folder, also counts as not
  // found and skips the exists call, which could throw.
  if (missing || !std::filesystem::exists(file)) throw AppError("Local symbol index not found");
  std::string error;
  auto text = read_whole(file, error);
  if (!text) throw AppError("Failed to read cache: " + error);
  try {
    return parse_local_symbol_search_index(*text);
  } catch (const IndexFormatError& e) {
    throw AppError(std::string("Failed to parse cached index: ") + e.what());
  }
}

// Parses the whole file, so a tag is only given for a body the reader accepts. Unreadable and
// malformed files both give nothing.
std::optional<std::string> local_symbol_index_tag(const std::filesystem::path& file) {
  std::string error;
  auto text = read_whole(file, error);
  if (!text) return std::nullopt;
  try {
    return symbol_index_tag(parse_local_symbol_search_index(*text));
  } catch (const IndexFormatError&) {
    return std::nullopt;
  }
}

void store_symbol_index_body(const std::filesystem::path& file, std::string_view body) {
  static std::atomic<std::uint64_t> sequence{0};
  std::filesystem::path temporary = file;
  // The suffix keeps the temporary in the target's folder, as rename cannot cross file systems,
  // and process id plus counter keep simultaneous writers apart.
  temporary += "." + std::to_string(::getpid()) + "." + std::to_string(sequence++) + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw AppError(std::string("Failed to create cache file: ") + std::strerror(errno));
  // For use only while fd is open. The reason arrives as a std::string, made before close and
  // remove can change errno.
  auto fail = [&](std::string reason) {
    ::close(fd);
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw AppError("Failed to write cache: " + reason);
  };
  std::size_t written = 0;
  // write may take less than asked: 6 of 10 bytes leaves 4 to send from offset 6. An empty body
  // skips the loop and stores an empty file.
  while (written < body.size()) {
    const ::ssize_t n = ::write(fd, body.data() + written, body.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::strerror(errno));
    if (n == 0) fail("failed to write whole buffer");
    written += static_cast<std::size_t>(n);
  }
  // Flushes the content before the rename, so the final name is not given to data still waiting to
  // be written.
  if (::fsync(fd) != 0) fail(std::strerror(errno));
  // Does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw AppError(std::string("Failed to write cache: ") + std::strerror(errno));
  }
  std::error_code renamed;
  // Replaces the old file in one step, so a reader opening the name gets either the old body or
  // the complete new one.
  std::filesystem::rename(temporary, file, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw AppError("Failed to write cache: " + renamed.message());
  }
}

// Finds the first 09:30 on the zone's clock strictly after `after`; 09:30:00 itself gives the next
// day's. Days are taken from the local calendar, weekends included.
UtcSeconds next_local_occurrence(UtcSeconds after, std::string_view zone_name) {
  const date::time_zone* zone = date::locate_zone(zone_name);
  const auto local = zone->to_local(after);
  const auto day = date::floor<date::days>(local);
  for (int offset = 0; offset < 4; ++offset) {
    const date::local_seconds candidate = day + date::days(offset) + std::chrono::hours(9) + std::chrono::minutes(30);
    const date::local_info info = zone->get_info(candidate);
    // A local time that a clock change skips or repeats has no single UTC value, and to_sys would
    // throw on it, so that day is passed over.
    if (info.result != date::local_info::unique) continue;
    const UtcSeconds at = zone->to_sys(candidate);
    if (at > after) return at;
  }
  return after + std::chrono::hours(24);
}

// Gives one hour before the earlier of the two 09:30s. Searching from an hour ahead keeps the
// result after `now`: at 12:00 UTC in winter, New York's 14:30 UTC comes before Hong Kong's 01:30,
// giving 13:30.
UtcSeconds next_symbol_index_refresh_at(UtcSeconds now) {
  const UtcSeconds t = now + std::chrono::hours(1);
  const UtcSeconds a = next_local_occurrence(t, "America/New_York");
  const UtcSeconds b = next_local_occurrence(t, "Asia/Hong_Kong");
  return (b < a ? b : a) - std::chrono::hours(1);
}

std::string utc_text(UtcSeconds at) { return date::format("%FT%T", at) + "+00:00"; }

// Tries a numeric offset first, then a literal Z. The offset is taken off and fractions are
// floored: 09:30:00.900+08:00 becomes 01:30:00 UTC.
UtcSeconds parse_utc_text(std::string_view text) {
  std::string value(text);
  std::istringstream in(value);
  date::sys_time<std::chrono::milliseconds> at;
  in >> date::parse("%FT%T%Ez", at);
  if (in.fail()) {
    std::istringstream z(value);
    z >> date::parse("%FT%TZ", at);
    if (z.fail()) throw std::invalid_argument("not an RFC 3339 time: " + value);
  }
  return date::floor<std::chrono::seconds>(at);
}

}  // namespace quenlor::app::financial

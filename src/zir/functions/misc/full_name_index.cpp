/*
 * Turns a symbol into its display name through a map built from a JSON file in the home directory.
 * A lookup finds the path, asks the cache for the map and, if the file's time has changed, streams
 * the file through a SAX reader that works as a small state machine. A parse that fails yields no
 * map at all, never a partial one. The cache holds one entry, shared between threads under a
 * mutex, and callers receive shared ownership of an immutable map. Lookups fall back to the symbol
 * itself when any step fails.
 */
#include "zir/functions/misc/full_name_index.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "zir/functions/string/text_units.h"

namespace zir::misc_fns {
namespace {

using Json = nlohmann::json;

// Streams the index through the JSON reader, keeping only what FullName
// needs; returns false (which stops the reader) at the first thing the
// partial record does not allow.
class FullNameReader final : public nlohmann::json_sax<Json> {
 public:
  FullNameMap names;

  bool null() override { return scalar(Scalar::Null, nullptr); }
  bool boolean(bool) override { return scalar(Scalar::Other, nullptr); }
  bool number_integer(number_integer_t) override { return scalar(Scalar::Other, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Scalar::Other, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Scalar::Other, nullptr); }
  bool string(string_t& value) override { return scalar(Scalar::Text, &value); }
  bool binary(binary_t&) override { return scalar(Scalar::Other, nullptr); }

  bool start_object(std::size_t) override {
    // Must be asked first in both container openers: it counts nesting inside skipped values and
    // uses up a pending skip.
    if (open_skipped()) return true;
    if (where_ == Where::Start && pending_ == Pending::None) {
      where_ = Where::Top;
      return true;
    }
    if (where_ == Where::Symbols && pending_ == Pending::None) {
      where_ = Where::Record;
      // Clears what the previous record left, or its symbol would look like a duplicate in this
      // one.
      symbol_.reset();
      name_.reset();
      seen_name_ = false;
      return true;
    }
    return false;
  }

  bool key(string_t& key) override {
    if (skip_depth_ > 0) return true;
    if (where_ == Where::Top) {
      if (key != "symbols") return skip_next();
      if (seen_symbols_) return false;
      seen_symbols_ = true;
      pending_ = Pending::Symbols;
      return true;
    }
    if (where_ == Where::Record) {
      if (key == "symbol") {
        if (symbol_) return false;
        pending_ = Pending::Symbol;
        return true;
      }
      if (key == "name") {
        // A separate flag is needed because a null name leaves name_ empty, and a second "name"
        // key must still be refused.
        if (seen_name_) return false;
        seen_name_ = true;
        pending_ = Pending::Name;
        return true;
      }
      return skip_next();
    }
    return false;
  }

  bool end_object() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (where_ == Where::Record) {
      // Runs at the closing brace, so "symbol" and "name" may come in either order. One record
      // without a symbol rejects the whole file.
      if (!symbol_) return false;
      add_record();
      where_ = Where::Symbols;
      return true;
    }
    if (where_ == Where::Top) {
      where_ = Where::Done;
      return seen_symbols_;
    }
    return false;
  }

  bool start_array(std::size_t) override {
    if (open_skipped()) return true;
    if (where_ == Where::Top && pending_ == Pending::Symbols) {
      where_ = Where::Symbols;
      pending_ = Pending::None;
      return true;
    }
    return false;
  }

  bool end_array() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (where_ == Where::Symbols) {
      where_ = Where::Top;
      return true;
    }
    return false;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Where { Start, Top, Symbols, Record, Done };
  enum class Pending { None, Symbols, Symbol, Name, Skip };
  enum class Scalar { Null, Text, Other };

  bool skip_next() {
    pending_ = Pending::Skip;
    return true;
  }

  // A container that starts as a skipped value, or inside one.
  bool open_skipped() {
    // For a skipped value {"a": [1]} the depth goes 1 at the brace, 2 at the bracket, then back to
    // 1 and 0 as they close.
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (pending_ == Pending::Skip) {
      pending_ = Pending::None;
      skip_depth_ = 1;
      return true;
    }
    return false;
  }

  bool scalar(Scalar kind, string_t* text) {
    if (skip_depth_ > 0) return true;
    // Takes the expectation and clears it, so the next value needs a key of its own. With nothing
    // pending, as for a bare number in the symbols list, the default case refuses it.
    const Pending pending = pending_;
    pending_ = Pending::None;
    switch (pending) {
      case Pending::Skip: return true;
      case Pending::Symbol:
        if (kind != Scalar::Text) return false;
        symbol_ = std::move(*text);
        return true;
      case Pending::Name:
        if (kind == Scalar::Text) {
          name_ = std::move(*text);
          return true;
        }
        return kind == Scalar::Null;
      default: return false;  // a scalar where the record needs a list or an object
    }
  }

  void add_record() {
    // A record without a usable name never claims its key, so a later record with the same symbol
    // can still supply one.
    if (!name_) return;
    const std::string_view name = string_fns::trim_white_space(*name_);
    if (name.empty()) return;
    names.try_emplace(full_name_key(*symbol_), name);
  }

  // where_ is the container being read, pending_ what the last key expects as its value, and
  // skip_depth_ the number of open containers inside a skipped value.
  Where where_ = Where::Start;
  Pending pending_ = Pending::None;
  int skip_depth_ = 0;
  bool seen_symbols_ = false;
  bool seen_name_ = false;
  std::optional<std::string> symbol_;
  std::optional<std::string> name_;
};

struct CachedFullNameIndex {
  std::filesystem::path path;
  // Empty when the time could not be read; two empty times compare equal.
  std::optional<std::filesystem::file_time_type> modified;
  std::shared_ptr<const FullNameMap> index;
};

struct FullNameCache {
  std::mutex mutex;
  std::optional<CachedFullNameIndex> entry;
};

FullNameCache& full_name_cache() {
  static FullNameCache cache;
  return cache;
}

std::optional<std::filesystem::file_time_type> modification_time(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_time_type time = std::filesystem::last_write_time(path, error);
  if (error) return std::nullopt;
  return time;
}

}  // namespace

// Used both to store and to look up, so the two always agree: " abc " becomes "ABC". Only a to z
// change, which leaves the bytes of other UTF-8 letters intact.
std::string full_name_key(std::string_view symbol) {
  std::string key(string_fns::trim_white_space(symbol));
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

std::optional<FullNameMap> read_full_name_index(const std::filesystem::path& path) {
  std::ifstream in;
  std::vector<char> buffer(8192);
  // Set before open, because a file buffer may ignore the request once the file is open.
  in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  in.open(path, std::ios::binary);
  if (!in) return std::nullopt;
  return read_full_name_index(static_cast<std::istream&>(in));
}

std::optional<FullNameMap> read_full_name_index(std::istream& in) {
  FullNameReader reader;
  try {
    // The last argument demands the end of the input after the JSON value.
    if (!Json::sax_parse(in, &reader, nlohmann::json::input_format_t::json, true)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // a read failure of the stream
  }
  return std::move(reader.names);
}

std::shared_ptr<const FullNameMap> full_name_index(const std::filesystem::path& path) {
  // Taken before the read: if the file changes meanwhile, the older time is stored and the next
  // call reads again. Threads that miss together may each read the file, and the last to finish
  // sets the entry.
  const std::optional<std::filesystem::file_time_type> modified = modification_time(path);
  FullNameCache& cache = full_name_cache();
  {
    const std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.entry && cache.entry->path == path && cache.entry->modified == modified) return cache.entry->index;
  }
  std::optional<FullNameMap> read = read_full_name_index(path);
  if (!read) return nullptr;  // the cache stays as it was
  auto index = std::make_shared<const FullNameMap>(std::move(*read));
  const std::lock_guard<std::mutex> lock(cache.mutex);
  cache.entry = CachedFullNameIndex{path, modified, index};
  return index;
}

std::optional<std::filesystem::path> full_name_index_path() {
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable != nullptr && *variable != '\0') {
    home = variable;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> text(16384);
    // The entry's strings live in text, so the directory is copied into home before that buffer
    // goes away.
    if (getpwuid_r(getuid(), &entry, text.data(), text.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0')
      home = found->pw_dir;
  }
  if (home.empty()) return std::nullopt;
  return std::filesystem::path(home) / ".quenlor" / "symbol_search_index.json";
}

std::string lookup_full_name(const std::string& symbol) {
  const std::optional<std::filesystem::path> path = full_name_index_path();
  if (!path) return symbol;
  // This reference keeps the map alive during the search even if another thread replaces the cache
  // entry.
  const std::shared_ptr<const FullNameMap> index = full_name_index(*path);
  if (!index) return symbol;
  const auto found = index->find(full_name_key(symbol));
  return found != index->end() ? found->second : symbol;
}

}  // namespace zir::misc_fns

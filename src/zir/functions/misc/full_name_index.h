#pragma once
// The display names of the local symbol index, for FullName: the file
// ~/.quenlor/symbol_search_index.json (the home directory's folder ".quenlor";
// no setting moves it), read once per path and modification time into one
// process-wide cache.
//
// Only the top-level "symbols" list (required) and, in each record,
// "symbol" (text, required) and "name" (text or null, optional) are read;
// every other key is skipped unread and nothing else of the file is kept.
// The whole file must be one JSON object with nothing but white space after
// it; a key the reader uses may appear once per object.
//
// Keys of the map: the record's symbol without white space at its ends,
// ASCII letters upper-cased. Values: the record's name without white space
// at its ends. Records whose name is missing, null or blank are skipped; when
// a key repeats, the first record keeps it.
//
// Threads: the cache's lock is held only to compare and to store; the file
// is read with the lock released, and a reader keeps its own reference to
// the map it looks in.
//
// Errors: nothing here throws except std::bad_alloc; a file that cannot be
// read gives no map.
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zir::misc_fns {

using FullNameMap = std::unordered_map<std::string, std::string>;

// The key a symbol is looked up under.
std::string full_name_key(std::string_view symbol);

// The map of one index file; nothing when the file cannot be opened, read or
// understood.
std::optional<FullNameMap> read_full_name_index(const std::filesystem::path& path);
// The same from a stream holding the file's text.
std::optional<FullNameMap> read_full_name_index(std::istream& in);

// The map of the file at `path`: the cached one while the path and the
// modification time are those it was read with, else the file read again
// (and cached when that succeeds). Null when the file cannot be read.
std::shared_ptr<const FullNameMap> full_name_index(const std::filesystem::path& path);

// <home>/.quenlor/symbol_search_index.json; nothing without a home directory
// ($HOME, else the account's entry in the password database).
std::optional<std::filesystem::path> full_name_index_path();

// The display name of a symbol, or the symbol unchanged when the index has
// none (or cannot be read).
std::string lookup_full_name(const std::string& symbol);

}  // namespace zir::misc_fns

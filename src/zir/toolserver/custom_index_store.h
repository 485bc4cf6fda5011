#pragma once
// The custom index store: named ticker universes that agents define
// (zir_define_index) and every formula tool accepts as its index argument.
// One JSON file, ~/.quenlor/zir_custom_indices.json, shared by the
// application's in-process tool server and every zirserve process; nothing
// is kept in memory, every operation reads the file again.
//
// File (UTF-8 JSON, written pretty with two-space indentation):
//   {"indices": {"<name>": {"symbols": [..], "label": text|null,
//                           "sources": [..], "created_at": text|null}, ...}}
// "indices" and "symbols" are required; "label" and "created_at" may be
// null or absent; "sources" may be absent. Unknown keys are ignored; a key
// twice in one record makes the file unreadable; a name twice in "indices"
// keeps the later entry.
//
// Reading (all, get) never fails: a missing file is an empty store, an
// unreadable one too (with a warning when it exists but does not parse).
// Writing (put) is safe against the other writers and against losing data:
//   - writers take an exclusive lock on "<file>.lock" (flock), so two
//     processes defining indices at once lose neither;
//   - a store file that exists but cannot be read or parsed is never
//     overwritten (that would wipe every index in it): put refuses;
//   - the new content goes to a temporary file beside the store, is synced
//     and renamed over it, so a crash leaves the old or the new file whole;
//   - the folder is created 0700 and the file 0600;
//   - an index holds at most kMaxCustomIndexSymbols symbols.
//
// Errors of put (ToolError): "index name must not be empty", "'{name}' is a
// reserved standard-index id; choose another index name", the size cap, the
// refusal over an unreadable store, "failed to write custom-index store
// {path}" (cause: the system's error).

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/codec/record.h"

namespace zir::toolserver {

inline constexpr std::size_t kMaxCustomIndexSymbols = 10'000;

struct CustomIndex {
  std::vector<std::string> symbols;
  std::optional<std::string> label;
  std::vector<std::string> sources;
  std::optional<std::string> created_at;

  QUENLOR_RECORD(CustomIndex,
                 QUENLOR_FIELD(symbols, "symbols"),
                 QUENLOR_FIELD(label, "label").null_when_absent(),
                 QUENLOR_FIELD(sources, "sources").with_default(),
                 QUENLOR_FIELD(created_at, "created_at").null_when_absent())
  bool operator==(const CustomIndex&) const = default;
};

// "sp500", "nasdaq100", "dow30", "russell2000", compared ASCII
// case-insensitively; the name is not trimmed.
bool is_standard_index(std::string_view name);

class CustomIndexStore {
 public:
  explicit CustomIndexStore(std::filesystem::path path) : path_(std::move(path)) {}

  // <home>/.quenlor/zir_custom_indices.json ("." for an unknown home).
  static std::filesystem::path default_store_path();
  static CustomIndexStore open_default() { return CustomIndexStore(default_store_path()); }

  const std::filesystem::path& path() const { return path_; }

  // Every index, sorted by name in byte order.
  std::vector<std::pair<std::string, CustomIndex>> all() const;
  // The index stored under exactly `name`.
  std::optional<CustomIndex> get(std::string_view name) const;
  // Stores `index` under the trimmed name, replacing one of that name.
  void put(std::string_view name, CustomIndex index) const;

 private:
  std::filesystem::path path_;
};

}  // namespace zir::toolserver

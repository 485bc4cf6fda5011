#pragma once
// The library of built-in ZIR scripts (chart styles, indicators, trading
// systems, regression scripts), compiled into the executable and addressed by
// keys such as "indicators/Oscillators/RSI": a file's path inside the library
// with everything from its last "." removed.
//
// Errors: operations that can fail throw ScriptError; nothing else is thrown
// on purpose. The library is only read after construction, so one instance
// may be shared between threads.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zir/records/param_records.h"
#include "zir/scripts/embedded_dir.h"

namespace zir {

class ScriptError : public std::runtime_error {
 public:
  enum class Kind : std::uint8_t { NotFound, ReadFailed };

  // "Script not found: {key}"
  static ScriptError not_found(std::string key);
  // "Failed to read script: {message}"
  static ScriptError read_failed(std::string message);

  Kind kind() const { return kind_; }
  // The key (NotFound) or the message (ReadFailed).
  const std::string& detail() const { return detail_; }

 private:
  ScriptError(Kind kind, std::string detail, const std::string& text);

  Kind kind_;
  std::string detail_;
};

// The result of Scripts::merge.
struct MergedScript {
  std::string text;
  std::vector<std::string> sections;
};

// The result of Scripts::get_script_params: the declarations in statement
// order, and each parameter's default by name (a later declaration of the
// same name replaces the earlier default).
struct ScriptParams {
  std::vector<ParamConfig> params;
  std::unordered_map<std::string, ParamValue> defaults;
};

class Scripts {
 public:
  using ScriptMap = std::unordered_map<std::string, std::string>;
  // Sub-group name -> script names in it.
  using GroupMap = std::unordered_map<std::string, std::vector<std::string>>;

  // Every file of the embedded library.
  Scripts();
  // Every file of the given tree (tests build their own trees).
  explicit Scripts(const EmbeddedDir& root);

  // The script text under `key` (compared byte for byte); throws NotFound.
  std::string get(std::string_view key) const;

  // The scripts whose key starts with "{group}/", by sub-group. A key with
  // no further "/" falls under the sub-group "". The order of names inside a
  // list is unspecified.
  GroupMap list_group(std::string_view group) const;

  // Indicator script name -> "indicators/{sub-group}/{name}".
  std::unordered_map<std::string, std::string> get_indicator_name_map() const;

  // One text holding each script in a section of its own, named by the key
  // and how often the key has been used so far in `keys` ("...RSI1",
  // "...RSI2"). Throws NotFound for the first unknown key.
  MergedScript merge(const std::vector<std::string>& keys) const;

  // The parameters that the script's top-level Param... assignments declare.
  // Throws NotFound for an unknown key and ReadFailed when the script does
  // not parse.
  ScriptParams get_script_params(std::string_view key) const;
  // The same for a script's text (a caller that copied it out of a shared
  // library parses it without holding the library); throws ReadFailed.
  static ScriptParams params_of_text(std::string_view text);

  // Every key, in no particular order.
  std::vector<std::string> keys() const;

  // Inserts every file of `dir` and of its sub-directories into `map`.
  // Paths that are not valid UTF-8 are skipped; contents that are not
  // valid UTF-8 are stored as an empty text.
  static void load_dir_recursive(const EmbeddedDir& dir, std::string_view prefix, ScriptMap& map);

 private:
  ScriptMap scripts_;
};

}  // namespace zir

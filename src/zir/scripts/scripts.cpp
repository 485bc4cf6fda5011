/*
 * Loads an embedded directory tree into a map from extensionless path to script text, and answers
 * lookups from that map. The tree is walked once, in the constructor; the queries are const and
 * read the map alone. Grouping works purely on the "/" parts of the keys, and merging fetches each
 * text through the same lookup that throws for an unknown key.
 */
#include "zir/scripts/scripts.h"

#include <charconv>
#include <utility>

#include "common/codec/utf8.h"
#include "common/log/log.h"

namespace zir {

ScriptError::ScriptError(Kind kind, std::string detail, const std::string& text)
    : std::runtime_error(text), kind_(kind), detail_(std::move(detail)) {}

ScriptError ScriptError::not_found(std::string key) {
  // The message is built before the key is moved into the error's detail.
  const std::string text = "Script not found: " + key;
  return ScriptError(Kind::NotFound, std::move(key), text);
}

ScriptError ScriptError::read_failed(std::string message) {
  const std::string text = "Failed to read script: " + message;
  return ScriptError(Kind::ReadFailed, std::move(message), text);
}

namespace {

std::string_view as_text(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The key of a file: its path cut at the last ".".
std::string key_of(std::string_view path) {
  // For example "indicators/Oscillators/RSI.zir" becomes "indicators/Oscillators/RSI"; a path
  // without a dot is its own key.
  const auto dot = path.rfind('.');
  return std::string(dot == std::string_view::npos ? path : path.substr(0, dot));
}

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void Scripts::load_dir_recursive(const EmbeddedDir& dir, std::string_view prefix, ScriptMap& map) {
  for (const EmbeddedFile& file : dir.files) {
    // A file whose path is not valid UTF-8 is skipped, as its key would be unusable as text.
    if (!quenlor::codec::is_valid_utf8(file.path)) continue;
    const std::string_view contents = as_text(file.contents);
    std::string key = key_of(file.path);
    quenlor::log::debug("Loaded ZIR script", {{"script", key}});
    // Contents that are not valid UTF-8 are stored as an empty script, so the key is still listed
    // and looking it up does not throw. A repeated key keeps the file loaded last.
    map.insert_or_assign(std::move(key),
                         quenlor::codec::is_valid_utf8(contents) ? std::string(contents) : std::string());
  }
  for (const EmbeddedDir& sub : dir.dirs) {
    // The prefix only follows the walk; keys come from each file's own
    // complete path.
    std::string sub_prefix(last_component(sub.path));
    if (!prefix.empty()) sub_prefix = std::string(prefix) + "/" + sub_prefix;
    load_dir_recursive(sub, sub_prefix, map);
  }
}

Scripts::Scripts() : Scripts(scripts_dir()) {}

Scripts::Scripts(const EmbeddedDir& root) { load_dir_recursive(root, "", scripts_); }

std::string Scripts::get(std::string_view key) const {
  const auto it = scripts_.find(std::string(key));
  if (it == scripts_.end()) throw ScriptError::not_found(std::string(key));
  return it->second;
}

Scripts::GroupMap Scripts::list_group(std::string_view group) const {
  // The slash keeps a group from matching longer names that merely begin with it: "ind" does not
  // pick up "indicators/...".
  const std::string prefix = std::string(group) + "/";
  GroupMap groups;
  for (const auto& [key, text] : scripts_) {
    if (!key.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(key).substr(prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
      // A script directly inside the group goes under the empty sub-group name.
      groups[""].emplace_back(rest);
    } else {
      // Only the first component names the sub-group: in group "g", the key "g/a/b/c" gives
      // sub-group "a" and member "b/c".
      groups[std::string(rest.substr(0, slash))].emplace_back(rest.substr(slash + 1));
    }
  }
  return groups;
}

std::unordered_map<std::string, std::string> Scripts::get_indicator_name_map() const {
  std::unordered_map<std::string, std::string> names;
  for (const auto& [sub_group, members] : list_group("indicators")) {
    for (const std::string& name : members) names[name] = "indicators/" + sub_group + "/" + name;
  }
  return names;
}

MergedScript Scripts::merge(const std::vector<std::string>& keys) const {
  MergedScript merged;
  std::unordered_map<std::string, std::uint64_t> uses;
  for (const std::string& key : keys) {
    const std::string text = get(key);
    // Counts per key from 1, so merging "x", "y", "x" names the sections "x1", "y1" and "x2",
    // which tells repeated uses of one script apart.
    const std::uint64_t count = ++uses[key];
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
    std::string section = key;
    section.append(digits, end);
    merged.text += "_SECTION_BEGIN(\"" + section + "\");\n";
    merged.text += text;
    merged.text += "\n_SECTION_END();\n\n";
    // Moved last, after the name has been written into the text; the section list follows the
    // order of the given keys.
    merged.sections.push_back(std::move(section));
  }
  return merged;
}

std::vector<std::string> Scripts::keys() const {
  std::vector<std::string> all;
  all.reserve(scripts_.size());
  for (const auto& entry : scripts_) all.push_back(entry.first);
  return all;
}

}  // namespace zir

// The SKILL.md text reader: front matter, YAML (yaml-cpp), single-line
// values and their checks. It reads outside input and has a fuzz target of
// its own, so it depends on nothing but text helpers and yaml-cpp.
#include <set>
#include <yaml-cpp/yaml.h>

#include "ordano/common/unicode_text.h"
#include "ordano/skills/skills.h"

namespace ordano {

namespace {

using Kind = SkillParseError::Kind;

SkillParseError frontmatter_error(Kind kind, std::string message) { return SkillParseError{kind, std::move(message)}; }

SkillParseError missing_frontmatter() {
  return frontmatter_error(Kind::MissingFrontmatter, "missing YAML frontmatter delimited by ---");
}

std::string_view trim_ascii_and_unicode(std::string_view line) { return trim_unicode_white_space(line); }

// The YAML between the delimiter lines, or none.
std::optional<std::string> extract_frontmatter(std::string_view text) {
  // Splits at line feeds without copying: each view points into `text`, so `text` must outlive
  // this vector. The text "a\nb\n" first gives "a", "b" and an empty view, and the step after the
  // loop drops the last one.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A text ending in a line feed has no line after it.
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  if (lines.empty() || trim_ascii_and_unicode(lines[0]) != "---") return std::nullopt;
  std::string yaml;
  // The first later line that trims to "---" closes the block, even an indented one inside a YAML
  // block scalar, because the YAML is not parsed yet.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (trim_ascii_and_unicode(lines[i]) == "---") {
      // "---" directly followed by "---" encloses no line, and the caller reports it like a text
      // without front matter.
      if (i == 1) return std::nullopt;
      return yaml;
    }
    // Line feeds go between lines, not after them, and blank lines are kept, so line N of the YAML
    // is line N + 1 of the file.
    if (i > 1) yaml += '\n';
    yaml += lines[i];
  }
  return std::nullopt;
}

// Counts code points, not bytes: "é" in its two-byte form counts once. The loop ends because
// next_code_point moves `at` forward.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) next_code_point(text, at);
  return count;
}

std::string location(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  if (mark.is_null()) return "";
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

// How the YAML reader names a value that has the wrong shape.
std::string unexpected(const YAML::Node& node) {
  if (node.IsSequence()) return "sequence";
  if (node.IsMap()) return "map";
  if (node.IsNull()) return "unit value";
  return "string \"" + node.Scalar() + "\"";
}

// Thrown by the shape checks below and turned into an InvalidYaml error in parse_skill_text. It
// does not derive from std::exception, so a new caller of these helpers needs its own handler for
// it.
struct YamlFailure {
  std::string message;
};

std::string read_string(const YAML::Node& node, const std::string& key) {
  // A key with no value reads as empty text instead of failing here. `name:` therefore passes the
  // presence check and is refused after sanitising with "missing field `name`", while a file
  // without the key gets "invalid YAML: missing field `name`".
  if (node.IsNull()) return "";
  if (!node.IsScalar()) throw YamlFailure{key + ": invalid type: " + unexpected(node) + ", expected a string" + location(node)};
  // The scalar's text is taken without conversion, so `name: 42` gives "42".
  return node.Scalar();
}

// The mapping's entries by key text; a repeated key is refused.
std::vector<std::pair<std::string, YAML::Node>> entries(const YAML::Node& map) {
  std::vector<std::pair<std::string, YAML::Node>> out;
  std::set<std::string> seen;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!it->first.IsScalar()) continue;  // a complex key names no field
    std::string key = it->first.Scalar();
    // The check runs before the caller looks at the key, so a repeated key that nothing reads
    // still refuses the file. It covers one mapping at a time: the top level and `metadata` each
    // have their own `seen`.
    if (!seen.insert(key).second) throw YamlFailure{"duplicate field `" + key + "`" + location(it->first)};
    out.emplace_back(std::move(key), it->second);
  }
  return out;
}

// An unset field means the key was absent; a `name` or `description` without a value is set to "".
struct RawFrontmatter {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> short_description;
};

RawFrontmatter read_frontmatter_yaml(const std::string& yaml) {
  // Load throws YAML::Exception on bad syntax, which parse_skill_text catches. A block of blank
  // lines loads as null and fails the map test as "unit value".
  const YAML::Node root = YAML::Load(yaml);
  if (!root.IsMap()) throw YamlFailure{"invalid type: " + unexpected(root) + ", expected struct SkillFrontmatter" + location(root)};
  RawFrontmatter raw;
  for (const auto& [key, value] : entries(root)) {
    if (key == "name") {
      raw.name = read_string(value, key);
    } else if (key == "description") {
      raw.description = read_string(value, key);
    } else if (key == "metadata") {
      // `metadata:` with nothing under it counts as absent, since all it can supply is optional.
      if (value.IsNull()) continue;
      if (!value.IsMap())
        throw YamlFailure{"metadata: invalid type: " + unexpected(value) + ", expected struct SkillFrontmatterMetadata" +
                          location(value)};
      for (const auto& [inner_key, inner] : entries(value))
        if (inner_key == "short-description" && !inner.IsNull())
          raw.short_description = read_string(inner, "metadata.short-description");
    }
  }
  if (!raw.name) throw YamlFailure{"missing field `name`"};
  if (!raw.description) throw YamlFailure{"missing field `description`"};
  return raw;
}

SkillParseError too_long(std::string_view field, std::size_t limit) {
  return frontmatter_error(Kind::InvalidField, "invalid " + std::string(field) + ": exceeds maximum length of " +
                                             std::to_string(limit) + " characters");
}

}  // namespace

std::string sanitize_single_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t cp = next_code_point(text, at);
    if (is_unicode_white_space(cp)) {
      // A blank is only noted here and written before the next visible character. Leading space is
      // lost because `out` is still empty, trailing space because nothing follows: "  a \n b "
      // becomes "a b".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out.append(text.substr(start, at - start));
  }
  return out;
}

std::variant<SkillFrontmatterFields, SkillParseError> parse_skill_text(std::string_view text) {
  const auto yaml = extract_frontmatter(text);
  if (!yaml) return missing_frontmatter();
  RawFrontmatter raw;
  try {
    raw = read_frontmatter_yaml(*yaml);
  } catch (const YamlFailure& failure) {
    return frontmatter_error(Kind::InvalidYaml, "invalid YAML: " + failure.message);
  } catch (const YAML::Exception& e) {
    return frontmatter_error(Kind::InvalidYaml, "invalid YAML: " + std::string(e.what()));
  }
  // From here on the values are single-line, and the checks below rely on that: a name of white
  // space alone counts as missing, and padding does not count towards a length. The first check
  // that fails decides the error.
  SkillFrontmatterFields fields;
  fields.name = sanitize_single_line(*raw.name);
  fields.description = sanitize_single_line(*raw.description);
  if (raw.short_description) {
    std::string short_description = sanitize_single_line(*raw.short_description);
    // An optional text that is blank after sanitising is left unset, not stored as "".
    if (!short_description.empty()) fields.short_description = std::move(short_description);
  }
  if (fields.name.empty()) return frontmatter_error(Kind::MissingField, "missing field `name`");
  if (char_count(fields.name) > kMaxSkillNameChars) return too_long("name", kMaxSkillNameChars);
  if (fields.description.empty()) return frontmatter_error(Kind::MissingField, "missing field `description`");
  if (char_count(fields.description) > kMaxSkillDescriptionChars)
    return too_long("description", kMaxSkillDescriptionChars);
  if (fields.short_description && char_count(*fields.short_description) > kMaxSkillDescriptionChars)
    return too_long("metadata.short-description", kMaxSkillDescriptionChars);
  return fields;
}

}  // namespace ordano

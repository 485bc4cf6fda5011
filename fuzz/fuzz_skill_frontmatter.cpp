// A SKILL.md text through the front-matter reader: the delimiter lines, the
// YAML reader, single-line values and the length checks. Whatever the
// bytes, the result is fields within the limits or one of the error texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/codec/utf8.h"
#include "ordano/skills/skills.h"

namespace {

std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

bool starts_with_any(std::string_view text) {
  for (std::string_view lead : {"failed to read file: ", "missing YAML frontmatter delimited by ---", "invalid YAML: ",
                                "missing field `", "invalid name: ", "invalid description: ",
                                "invalid metadata.short-description: "})
    if (text.substr(0, lead.size()) == lead) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Files are read as UTF-8 before they reach the reader.
  if (!quenlor::codec::is_valid_utf8(text)) return 0;
  const auto parsed = ordano::parse_skill_text(text);
  if (const auto* error = std::get_if<ordano::SkillParseError>(&parsed)) {
    if (!starts_with_any(error->message)) std::abort();
    return 0;
  }
  const auto& fields = std::get<ordano::SkillFrontmatterFields>(parsed);
  if (fields.name.empty() || chars(fields.name) > ordano::kMaxSkillNameChars) std::abort();
  if (fields.description.empty() || chars(fields.description) > ordano::kMaxSkillDescriptionChars) std::abort();
  if (fields.short_description && fields.short_description->empty()) std::abort();
  for (const auto& value : {fields.name, fields.description})
    if (ordano::sanitize_single_line(value) != value) std::abort();
  return 0;
}

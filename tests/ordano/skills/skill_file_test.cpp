/*
 * Checks how a skill's text is split into name, description and optional short description, and
 * how loose text is squeezed onto one line. The table test sends each text through the parser,
 * flattens the result to a single string and compares that with the expected one, so fields and
 * errors fit in the same table. The second test calls the squeezing function directly. The inputs
 * are strings built in memory and no case changes shared state, so cases can be added in whatever
 * order reads best.
 */
#include <gtest/gtest.h>

#include "ordano/skills/skills.h"

namespace {

using ordano::SkillFrontmatterFields;
using ordano::SkillParseError;

// The parse as one text: "name|description|short" or the error's text.
std::string parsed(const std::string& text) {
  const auto out = ordano::parse_skill_text(text);
  // get_if gives null when the variant holds something else, so an error leaves here and the
  // std::get below does not throw on one.
  if (const auto* error = std::get_if<SkillParseError>(&out)) return error->message;
  const auto& fields = std::get<SkillFrontmatterFields>(out);
  return fields.name + "|" + fields.description + "|" + fields.short_description.value_or("<none>");
}

// Repeats a piece of several bytes, which the count-and-char constructor of std::string cannot do.
// The two-byte piece taken 64 times is 128 bytes but 64 characters, so it passes as a name only if
// the limit counts characters.
std::string utf8_repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(SkillFile, FrontmatterAndValidation) {
  const std::string missing = "missing YAML frontmatter delimited by ---";
  struct Case {
    std::string text;
    std::string result;
  };
  const Case cases[] = {
      {"---\nname: deploy\ndescription: Ship it.\nmetadata:\n  short-description: Ship\n---\nbody\n", "deploy|Ship it.|Ship"},
      {"---   \nname: a\ndescription: b\n---", "a|b|<none>"},  // blanks after the opening line
      {"---\r\nname: a\r\ndescription: b\r\n---\r\nbody", "a|b|<none>"},
      {"\n---\nname: a\ndescription: b\n---\n", missing},  // a blank line first
      {"\xEF\xBB\xBF---\nname: a\ndescription: b\n---\n", missing},  // a byte-order mark is no white space
      {"---\n---\nname: a\n", missing},  // closed at once
      {"---\nname: a\ndescription: b\n", missing},  // never closed
      {"", missing},
      {"name: a\n", missing},
      {"---\nname: a\n---\n", "invalid YAML: missing field `description`"},
      {"---\ndescription: b\n---\n", "invalid YAML: missing field `name`"},
      {"---\nname: a\ndescription: \"   \"\n---\n", "missing field `description`"},
      {"---\nname: \"  \\t \"\ndescription: b\n---\n", "missing field `name`"},
      {"---\nname: a\ndescription:\n---\n", "missing field `description`"},
      {"---\nname: " + std::string(65, 'n') + "\ndescription: b\n---\n",
       "invalid name: exceeds maximum length of 64 characters"},
      {"---\nname: " + utf8_repeat("\xC3\xA9", 64) + "\ndescription: b\n---\n", utf8_repeat("\xC3\xA9", 64) + "|b|<none>"},
      {"---\nname: a\ndescription: " + std::string(1025, 'd') + "\n---\n",
       "invalid description: exceeds maximum length of 1024 characters"},
      {"---\nname: a\ndescription: b\nmetadata:\n  short-description: " + std::string(1025, 's') + "\n---\n",
       "invalid metadata.short-description: exceeds maximum length of 1024 characters"},
      // Checked in order: the name first.
      {"---\nname: " + std::string(65, 'n') + "\ndescription: \"\"\n---\n",
       "invalid name: exceeds maximum length of 64 characters"},
      {"---\nname: >\n  two\n  lines\ndescription: |\n  Line one.\n    Line   two.\n---\n", "two lines|Line one. Line two.|<none>"},
      {"---\nname: a\ndescription: b\nversion: 3\nmetadata:\n  owner: me\n  short-description: \"\"\n---\n", "a|b|<none>"},
      {"---\nname: a\ndescription: b\nmetadata:\n---\n", "a|b|<none>"},
      {"---\nname: 12\ndescription: true\n---\n", "12|true|<none>"},
      {"---\nname: a\nname: b\ndescription: c\n---\n", "invalid YAML: duplicate field `name` at line 2 column 1"},
      {"---\nname: [a, b]\ndescription: c\n---\n",
       "invalid YAML: name: invalid type: sequence, expected a string at line 1 column 7"},
      {"---\nname: a\ndescription: c\nmetadata: x\n---\n",
       "invalid YAML: metadata: invalid type: string \"x\", expected struct SkillFrontmatterMetadata at line 3 column 11"},
      {"---\njust text\n---\n", "invalid YAML: invalid type: string \"just text\", expected struct SkillFrontmatter at line 1 column 1"},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure; the text is printed
  // because a case has no name.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text), c.result) << c.text;

  // A broken YAML text gives the reader's own message.
  const std::string broken = parsed("---\nname: [a\ndescription: b\n---\n");
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(broken.rfind("invalid YAML: ", 0), 0u) << broken;
}

TEST(SkillFile, SanitizeSingleLine) {
  // The literal is cut before "d" because a hex escape takes in every hex digit that follows, and
  // "d" is one.
  EXPECT_EQ(ordano::sanitize_single_line("  a \t b\n\nc\xE2\x80\x83" "d  "), "a b c d");  // an em space too
  EXPECT_EQ(ordano::sanitize_single_line(" \n "), "");
}

}  // namespace

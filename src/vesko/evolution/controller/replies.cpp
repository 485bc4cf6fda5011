/*
 * Works on plain values around an engine call: the prompt texts and reply schema that go in, the
 * question that may come back, and the score window kept between steps. Nothing is stored here;
 * the window and its count belong to the caller and are changed through references. The schema
 * makes "question" a required member that may be null, and check_mutation_question reads null as
 * no question. Text is treated as UTF-8 bytes throughout.
 */
#include "vesko/evolution/controller/replies.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vesko/evolution/controller/helpers.h"
#include "vesko/prompt_template_ref.h"

namespace vesko::evolution::controller {
namespace {

using quenlor::codec::JsonValue;

// Parses with exceptions off, so bad input comes back as a discarded value. The text "null" is
// valid JSON and gives a value, not std::nullopt.
std::optional<JsonValue> parsed_json(std::string_view text) {
  JsonValue value = JsonValue::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Lists the ASCII characters itself, so the result depends neither on the locale nor on the sign
// of char; a no-break space is not white here.
bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_white(text[begin])) ++begin;
  while (end > begin && is_white(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): of C3 A9 only C3 counts,
// giving one character. Malformed text is not detected.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<error::EvolutionError> check_mutation_question(std::string_view reply) {
  std::optional<JsonValue> value = parsed_json(reply);
  if (!value) {
    const std::optional<std::string> found = extract_json_from_response(reply);
    if (!found) return std::nullopt;
    value = parsed_json(*found);
    if (!value) return std::nullopt;
  }
  // A reply that is valid JSON as a whole but not an object, such as an array, ends here; no
  // object is searched for inside it.
  if (!value->is_object()) return std::nullopt;
  const auto question = value->find("question");
  if (question == value->end() || question->is_null()) return std::nullopt;
  if (question->is_string()) {
    // The length is measured after trimming, so white space around a question of 2000 characters
    // does no harm. A blank question trims to nothing and falls through to the format error, as a
    // number or a list does.
    std::string text = trim_white_space(question->get_ref<const std::string&>());
    if (!text.empty() && character_count(text) <= kMaxQuestionChars) {
      return error::EvolutionError(error::EvolutionError::NeedsUserInput{std::move(text)});
    }
  }
  return error::EvolutionError(error::ParseError::invalid_format(std::string(kQuestionFormatText)));
}

std::string dialogue_reference(const std::optional<std::string>& user_guidance) {
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  // The key is written in both cases. Guidance that is present but empty stays "" and does not
  // become null.
  vars["user_guidance"] = user_guidance ? nlohmann::ordered_json(*user_guidance) : nlohmann::ordered_json(nullptr);
  return prompt_template_ref(kDialogueTemplate, std::move(vars));
}

std::string duplicate_retry_prompt(std::string_view user_prompt, const std::optional<std::string>& note) {
  std::string out(user_prompt);
  out += "\n\nIMPORTANT: your previous proposal (\"";
  out += note.value_or("");
  out +=
      "\") produced code identical to a program that was already evaluated in this session. Propose a MEANINGFULLY "
      "DIFFERENT mutation \xE2\x80\x94 change a different mechanism (entry logic, exit logic, sizing, ranking, "
      "filters) rather than re-tuning the same idea.";
  return out;
}

bool is_wide_phase(std::uint64_t generation) noexcept {
  // Generations 1 to 3 are wide, 4 and 5 deep, and 6 is wide again.
  const std::uint64_t k = generation == 0 ? 0 : (generation - 1) % 5;
  return k < 3;
}

// The count is the number of flat windows in a row: after four equal scores it is 2, one for the
// window ending at the third and one for that ending at the fourth.
void push_child_score(std::vector<double>& recent, std::uint64_t& count, double score) {
  recent.push_back(score);
  if (recent.size() > 3) recent.erase(recent.begin(), recent.end() - 3);
  if (recent.size() != 3) {
    count = 0;
    return;
  }
  // NaN passed over as a fold of min and max passes it over.
  double lo = std::numeric_limits<double>::infinity();
  // Both bounds start at the opposite infinity so that the first number replaces them. If all
  // three scores are NaN they stay so, the spread is minus infinity and the window counts as flat.
  double hi = -std::numeric_limits<double>::infinity();
  for (const double value : recent) {
    if (std::isnan(value)) continue;
    lo = std::min(lo, value);
    hi = std::max(hi, value);
  }
  // The tolerance grows with the scores but never falls below 1e-6: around 200 a spread of 0.0001
  // is flat, as the limit is about 0.0002.
  const double scale = std::max({std::fabs(lo), std::fabs(hi), 1.0});
  if (hi - lo <= scale * 1e-6) {
    ++count;
  } else {
    count = 0;
  }
}

JsonValue content_patch_schema(std::vector<std::string> names) {
  // std::unique drops only neighbouring repeats, so the sort must come first: b, a, b becomes a,
  // b.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  JsonValue block_properties = JsonValue::object();
  JsonValue required_blocks = JsonValue::array();
  // Fills the properties and the required list together, so no block can be optional. Without
  // names both stay empty and "blocks" accepts only an empty object.
  for (const std::string& name : names) {
    JsonValue property = JsonValue::object();
    property["type"] = "string";
    property["description"] = "Replacement block content. Repeat the original content exactly when this block is unchanged.";
    block_properties[name] = std::move(property);
    required_blocks.push_back(name);
  }
  JsonValue blocks = JsonValue::object();
  blocks["type"] = "object";
  blocks["description"] =
      "Include every named block, repeating original content for unchanged blocks even when full_rewrite is "
      "supplied. The note should describe only actual changes.";
  blocks["properties"] = std::move(block_properties);
  blocks["required"] = std::move(required_blocks);
  blocks["additionalProperties"] = false;

  // These members may be null but are still required below, so a reply has to write null and
  // cannot leave them out.
  const auto nullable_string = [](std::string_view description) {
    JsonValue member = JsonValue::object();
    member["type"] = JsonValue::array({"string", "null"});
    member["description"] = description;
    return member;
  };
  JsonValue properties = JsonValue::object();
  properties["blocks"] = std::move(blocks);
  properties["full_rewrite"] = nullable_string(
      "Complete replacement content, or null for a block patch. Use a complete replacement when no named blocks "
      "exist.");
  properties["question"] = nullable_string(
      "A concise question requiring user confirmation before proceeding, or null. When asking, repeat unchanged "
      "blocks and set full_rewrite to null.");
  JsonValue note = JsonValue::object();
  note["type"] = "string";
  note["description"] = "A brief 1-2 sentence note explaining what changed in this mutation";
  properties["note"] = std::move(note);

  JsonValue schema = JsonValue::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = JsonValue::array({"blocks", "full_rewrite", "note", "question"});
  schema["additionalProperties"] = false;
  return schema;
}

}  // namespace vesko::evolution::controller

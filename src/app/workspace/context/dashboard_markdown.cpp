/*
 * Builds the markdown by appending to one string: the title, a section for each of three known
 * top-level members that is present, then the whole parsed value. The helpers look members up
 * through a pointer that is null when there is nothing to show, so gaps in the data shorten the
 * output instead of stopping it. Text that does not parse leaves early with only the title and the
 * raw fence.
 */
#include "app/workspace/context/dashboard_markdown.h"

#include <cstddef>

#include "common/codec/json_pretty_writer.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/unicode_case.h"

namespace quenlor::app::context {

namespace {

using codec::JsonValue;

constexpr std::string_view kFence = "```";

// The member `key` of `value` when `value` is an object that has it.
const JsonValue* member_of(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

// Nothing is converted: the number 5 or a null gives the substitute, just as an object would.
std::string text_or(const JsonValue& value, std::string_view otherwise) {
  return value.is_string() ? value.get<std::string>() : std::string(otherwise);
}

// A missing member writes no line at all, while one that is present but not a string writes "N/A".
void line_if_member(std::string& out, const JsonValue& holder, std::string_view key, std::string_view label) {
  if (const JsonValue* found = member_of(holder, key)) {
    out += "- **";
    out += label;
    out += "**: ";
    out += text_or(*found, "N/A");
    out += '\n';
  }
}

void configuration_section(std::string& out, const JsonValue& config) {
  out += "## Dashboard Configuration\n";
  line_if_member(out, config, "dashboard_title", "Title");
  line_if_member(out, config, "description", "Description");
  out += '\n';
}

void charts_section(std::string& out, const JsonValue& charts) {
  out += "## Chart Data\n";
  // The heading is already written, so a value that is no array leaves the bare heading.
  if (!charts.is_array()) return;
  std::size_t count = 0;
  for (const JsonValue& chart : charts) {
    // Numbers follow the position in the array, from 1. An element that is no object still takes
    // its number and shows an empty block.
    out += "### Chart " + std::to_string(++count) + " Configuration\n";
    line_if_member(out, chart, "slice_name", "Name");
    if (const JsonValue* form = member_of(chart, "form_data")) {
      line_if_member(out, *form, "viz_type", "Visualization Type");
      line_if_member(out, *form, "datasource", "Data Source");
      if (const JsonValue* metrics = member_of(*form, "metrics"); metrics && metrics->is_array()) {
        out += "- **Metrics**: ";
        // A flag rather than the index decides on the comma, because entries that are no strings
        // are skipped: ["a", 3, "b"] reads "a, b".
        bool first = true;
        for (const JsonValue& metric : *metrics) {
          if (!metric.is_string()) continue;
          if (!first) out += ", ";
          out += metric.get_ref<const std::string&>();
          first = false;
        }
        out += '\n';
      }
    }
    out += '\n';
  }
}

void datasets_section(std::string& out, const JsonValue& datasets) {
  out += "## Dataset Information\n";
  if (!datasets.is_array()) return;
  for (const JsonValue& dataset : datasets) {
    // Without a name there is no heading, but the columns are still listed.
    if (const JsonValue* name = member_of(dataset, "name")) out += "### " + text_or(*name, "Unknown Dataset") + "\n";
    if (const JsonValue* columns = member_of(dataset, "columns"); columns && columns->is_array()) {
      out += "**Columns:**\n";
      for (const JsonValue& column : *columns) {
        if (!column.is_object()) continue;
        const JsonValue* named = member_of(column, "column_name");
        // "name" is tried only when "column_name" is absent; a "column_name" of the wrong type
        // reads "Unknown". A column {"name":"px"} reads "- px (unknown)".
        if (!named) named = member_of(column, "name");
        const JsonValue* type = member_of(column, "type");
        out += "- " + (named ? text_or(*named, "Unknown") : std::string("Unknown")) + " (" +
               (type ? text_or(*type, "unknown") : std::string("unknown")) + ")\n";
      }
    }
    out += '\n';
  }
}

}  // namespace

std::string capitalize_first_letter(std::string_view text) {
  if (text.empty()) return "";
  const auto lead = static_cast<unsigned char>(text[0]);
  // The first character's length in bytes: 1 for ASCII, 2 for "é", whose lead byte is 0xC3. The
  // whole sequence has to reach the case mapping, which cannot work on part of a character.
  std::size_t length = 1;
  if (lead >= 0x80) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    length = codec::utf8_sequence_length(p, p + text.size());
    if (length == 0) return std::string(text);  // not UTF-8: nothing to map
  }
  // The mapped text can differ in length from the original, so the result is joined from two
  // pieces and not changed in place.
  return unicode_upper(text.substr(0, length)) + std::string(text.substr(length));
}

std::string format_zir_data_as_markdown(std::string_view data, std::string_view kind, std::string_view name) {
  std::string out = "# " + capitalize_first_letter(kind) + " Dashboard: " + std::string(name) + "\n\n";
  JsonValue parsed;
  try {
    parsed = codec::read_json_text<JsonValue>(data);
  } catch (const codec::CodecError&) {
    out += "## Raw Data\n";
    out += kFence;
    out += '\n';
    out += data;
    out += '\n';
    out += kFence;
    out += '\n';
    return out;
  }
  // From here the data is JSON but perhaps no object; the three lookups then find nothing, and [1]
  // gives just the title and the raw data.
  if (const JsonValue* config = member_of(parsed, "config")) configuration_section(out, *config);
  if (const JsonValue* charts = member_of(parsed, "chart_data")) charts_section(out, *charts);
  if (const JsonValue* datasets = member_of(parsed, "dataset_data")) datasets_section(out, *datasets);
  out += "## Raw Data\n";
  out += kFence;
  out += "json\n";
  // The writer adds to the end of the same string, inside the fence opened above.
  codec::JsonPrettyWriter writer(out, 2);
  codec::ValueCodec<JsonValue>::write(writer, parsed);
  out += '\n';
  out += kFence;
  out += '\n';
  return out;
}

}  // namespace quenlor::app::context

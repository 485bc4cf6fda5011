#pragma once
// What the scriptable fakes of TCP services share: hex texts of raw bytes,
// dotted paths into a JSON value, and placeholders ("${name}") in the
// strings of a scripted answer.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace test_support {

using ScriptJson = nlohmann::ordered_json;

// A script's text as JSON; std::runtime_error "{fake}: the script is not
// JSON: E".
ScriptJson parse_fake_script(std::string_view text, std::string_view fake);

// The bytes of a hex text (blanks, line feeds, tabs and colons skipped);
// std::runtime_error "{fake}: bad hex in {what}" or an odd digit count.
std::string hex_bytes(const std::string& text, const char* what, std::string_view fake);

// The value at a dotted path ("c2s.security.code", "args.1.symbol"; a
// number selects an array element), or null when there is none.
const ScriptJson* at_path(const ScriptJson& root, std::string_view path);

// The value of a placeholder's name, or nothing for a name it does not know.
using PlaceholderValue = std::function<std::optional<ScriptJson>(std::string_view name)>;

// Replaces the placeholders in every string of `value`: a string that is
// only one placeholder becomes its value (a number stays a number), one
// inside a longer text is written in as text; unknown ones stay as written.
void substitute(ScriptJson& value, const PlaceholderValue& lookup);

}  // namespace test_support

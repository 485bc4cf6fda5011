#include "vesko/prompt_template_ref.h"

#include <vector>

#include "common/codec/json_text_writer.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"

namespace vesko {
namespace {

// Whether every string and key of `value` is valid UTF-8. The project's
// writer would write a bad byte as U+FFFD; a template's variables are sent
// whole or not at all, so a value it cannot write faithfully is refused.
bool is_writable(const nlohmann::ordered_json& root) {
  std::vector<const nlohmann::ordered_json*> pending{&root};
  while (!pending.empty()) {
    const nlohmann::ordered_json& value = *pending.back();
    pending.pop_back();
    if (value.is_string()) {
      if (!quenlor::codec::is_valid_utf8(value.get_ref<const std::string&>())) return false;
    } else if (value.is_object()) {
      for (const auto& [key, member] : value.get_ref<const nlohmann::ordered_json::object_t&>()) {
        if (!quenlor::codec::is_valid_utf8(key)) return false;
        pending.push_back(&member);
      }
    } else if (value.is_array()) {
      for (const auto& element : value) pending.push_back(&element);
    }
  }
  return true;
}

}  // namespace

std::string prompt_template_ref(std::string_view name, nlohmann::ordered_json vars) {
  std::string out(kTemplateRefPrefix);
  out.append(name);
  out.push_back(' ');
  if (!is_writable(vars)) {
    out.append("{}");
    return out;
  }
  quenlor::codec::JsonTextWriter writer(out);
  writer.json_value(vars);
  return out;
}

std::string model_ref(std::string_view alias) {
  std::string out(kModelRefPrefix);
  out.append(alias);
  return out;
}

}  // namespace vesko

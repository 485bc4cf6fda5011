#include "ordano/model/tool_definitions.h"

#include <stdexcept>

#include "common/codec/json_text_writer.h"

namespace ordano {

namespace {

bool has(const ToolJson& node, const char* key) { return node.find(key) != node.end(); }

bool is_known_type(const ToolJson& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text == "object" || text == "array" || text == "string" || text == "number" || text == "integer" ||
         text == "boolean";
}

std::string settled_type(const ToolJson& node) {
  if (const auto t = node.find("type"); t != node.end()) {
    if (t->is_string()) return t->get<std::string>();
    if (t->is_array()) {
      for (const auto& candidate : *t) {
        if (is_known_type(candidate)) return candidate.get<std::string>();
      }
    }
  }
  if (has(node, "properties") || has(node, "required") || has(node, "additionalProperties")) return "object";
  if (has(node, "items") || has(node, "prefixItems")) return "array";
  if (has(node, "enum") || has(node, "const") || has(node, "format")) return "string";
  for (const char* key : {"minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum", "multipleOf"}) {
    if (has(node, key)) return "number";
  }
  return "string";
}

[[noreturn]] void fail(std::string text) { throw std::runtime_error(std::move(text)); }

std::optional<std::string> optional_text(const ToolJson& node, const char* key) {
  const auto it = node.find(key);
  if (it == node.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) fail(std::string("invalid type for `") + key + "`, expected a string");
  return it->get<std::string>();
}

std::string required_text(const ToolJson& node, const char* key) {
  auto text = optional_text(node, key);
  if (!text) fail(std::string("missing field `") + key + "`");
  return *text;
}

}  // namespace

void sanitize_json_schema(ToolJson& value) {
  if (value.is_boolean()) {
    value = ToolJson{{"type", "string"}};
    return;
  }
  if (value.is_array()) {
    for (auto& element : value) sanitize_json_schema(element);
    return;
  }
  if (!value.is_object()) return;
  if (auto p = value.find("properties"); p != value.end() && p->is_object()) {
    for (auto& [name, schema] : p->items()) sanitize_json_schema(schema);
  }
  if (auto items = value.find("items"); items != value.end()) sanitize_json_schema(*items);
  for (const char* key : {"oneOf", "anyOf", "allOf", "prefixItems"}) {
    if (auto it = value.find(key); it != value.end()) sanitize_json_schema(*it);
  }
  const std::string type = settled_type(value);
  value["type"] = type;
  if (type == "array" && !has(value, "items")) value["items"] = ToolJson{{"type", "string"}};
  if (type == "object") {
    if (!has(value, "properties")) value["properties"] = ToolJson::object();
    if (auto extra = value.find("additionalProperties"); extra != value.end() && !extra->is_boolean()) {
      sanitize_json_schema(*extra);
    }
  }
}

JsonSchema read_json_schema(const ToolJson& value) {
  if (!value.is_object()) {
    fail("invalid type: " + std::string(value.type_name()) + ", expected internally tagged enum JsonSchema");
  }
  const auto type = value.find("type");
  if (type == value.end()) fail("missing field `type`");
  const std::string tag = type->is_string() ? type->get<std::string>() : type->dump();
  JsonSchema schema;
  if (tag == "boolean") {
    schema.kind = JsonSchema::Kind::Boolean;
  } else if (tag == "string") {
    schema.kind = JsonSchema::Kind::String;
  } else if (tag == "number" || tag == "integer") {
    schema.kind = JsonSchema::Kind::Number;
  } else if (tag == "array") {
    schema.kind = JsonSchema::Kind::Array;
  } else if (tag == "object") {
    schema.kind = JsonSchema::Kind::Object;
  } else {
    fail("unknown variant `" + tag + "`, expected one of `boolean`, `string`, `integer`, `number`, `array`, `object`");
  }
  if (schema.kind == JsonSchema::Kind::Object) {
    const auto props = value.find("properties");
    if (props == value.end()) fail("missing field `properties`");
    if (!props->is_object()) fail("invalid type for `properties`, expected a map");
    for (const auto& [name, nested] : props->items()) schema.properties.emplace(name, read_json_schema(nested));
    if (const auto req = value.find("required"); req != value.end() && !req->is_null()) {
      if (!req->is_array()) fail("invalid type for `required`, expected a sequence");
      std::vector<std::string> names;
      for (const auto& n : *req) {
        if (!n.is_string()) fail("invalid type for `required`, expected a string");
        names.push_back(n.get<std::string>());
      }
      schema.required = std::move(names);
    }
    if (const auto extra = value.find("additionalProperties"); extra != value.end() && !extra->is_null()) {
      if (extra->is_boolean()) {
        schema.additional_properties_flag = extra->get<bool>();
      } else {
        try {
          schema.additional_properties_schema.push_back(read_json_schema(*extra));
        } catch (const std::runtime_error&) {
          fail("data did not match any variant of untagged enum AdditionalProperties");
        }
      }
    }
    return schema;
  }
  schema.description = optional_text(value, "description");
  if (schema.kind == JsonSchema::Kind::Array) {
    const auto items = value.find("items");
    if (items == value.end()) fail("missing field `items`");
    schema.items.push_back(read_json_schema(*items));
  }
  return schema;
}

JsonSchema read_sanitized_json_schema(const ToolJson& value) {
  // What sanitize_json_schema would leave, read without copying or
  // changing the value: a boolean is a plain string schema, a missing type
  // is settled from the keywords, an array without items has string items,
  // an object without properties has none.
  if (value.is_boolean()) return JsonSchema{};
  if (!value.is_object()) {
    fail("invalid type: " + std::string(value.type_name()) + ", expected internally tagged enum JsonSchema");
  }
  const std::string tag = settled_type(value);
  JsonSchema schema;
  if (tag == "boolean") {
    schema.kind = JsonSchema::Kind::Boolean;
  } else if (tag == "string") {
    schema.kind = JsonSchema::Kind::String;
  } else if (tag == "number" || tag == "integer") {
    schema.kind = JsonSchema::Kind::Number;
  } else if (tag == "array") {
    schema.kind = JsonSchema::Kind::Array;
  } else if (tag == "object") {
    schema.kind = JsonSchema::Kind::Object;
  } else {
    fail("unknown variant `" + tag + "`, expected one of `boolean`, `string`, `integer`, `number`, `array`, `object`");
  }
  if (schema.kind == JsonSchema::Kind::Object) {
    if (const auto props = value.find("properties"); props != value.end()) {
      if (!props->is_object()) fail("invalid type for `properties`, expected a map");
      for (const auto& [name, nested] : props->items()) {
        schema.properties.emplace(name, read_sanitized_json_schema(nested));
      }
    }
    if (const auto req = value.find("required"); req != value.end() && !req->is_null()) {
      if (!req->is_array()) fail("invalid type for `required`, expected a sequence");
      std::vector<std::string> names;
      names.reserve(req->size());
      for (const auto& n : *req) {
        if (!n.is_string()) fail("invalid type for `required`, expected a string");
        names.push_back(n.get<std::string>());
      }
      schema.required = std::move(names);
    }
    if (const auto extra = value.find("additionalProperties"); extra != value.end() && !extra->is_null()) {
      if (extra->is_boolean()) {
        schema.additional_properties_flag = extra->get<bool>();
      } else {
        try {
          schema.additional_properties_schema.push_back(read_sanitized_json_schema(*extra));
        } catch (const std::runtime_error&) {
          fail("data did not match any variant of untagged enum AdditionalProperties");
        }
      }
    }
    return schema;
  }
  schema.description = optional_text(value, "description");
  if (schema.kind == JsonSchema::Kind::Array) {
    const auto items = value.find("items");
    if (items == value.end()) {
      schema.items.emplace_back();
    } else {
      schema.items.push_back(read_sanitized_json_schema(*items));
    }
  }
  return schema;
}

ToolJson write_json_schema(const JsonSchema& schema) {
  ToolJson out = ToolJson::object();
  switch (schema.kind) {
    case JsonSchema::Kind::Boolean: out["type"] = "boolean"; break;
    case JsonSchema::Kind::String: out["type"] = "string"; break;
    case JsonSchema::Kind::Number: out["type"] = "number"; break;
    case JsonSchema::Kind::Array:
      out["type"] = "array";
      out["items"] = schema.items.empty() ? ToolJson{{"type", "string"}} : write_json_schema(schema.items.front());
      break;
    case JsonSchema::Kind::Object: {
      out["type"] = "object";
      ToolJson props = ToolJson::object();
      for (const auto& [name, nested] : schema.properties) props[name] = write_json_schema(nested);
      out["properties"] = std::move(props);
      if (schema.required) out["required"] = *schema.required;
      if (schema.additional_properties_flag) {
        out["additionalProperties"] = *schema.additional_properties_flag;
      } else if (!schema.additional_properties_schema.empty()) {
        out["additionalProperties"] = write_json_schema(schema.additional_properties_schema.front());
      }
      return out;
    }
  }
  if (schema.description) out["description"] = *schema.description;
  return out;
}

std::string ToolSpec::spec_name() const {
  switch (kind) {
    case Kind::LocalShell: return "local_shell";
    case Kind::WebSearch: return "web_search";
    case Kind::Function:
    case Kind::Freeform: break;
  }
  return name;
}

ToolJson write_tool_spec(const ToolSpec& spec) {
  ToolJson out = ToolJson::object();
  switch (spec.kind) {
    case ToolSpec::Kind::Function:
      out["type"] = "function";
      out["name"] = spec.name;
      out["description"] = spec.description;
      out["strict"] = spec.strict;
      out["parameters"] = write_json_schema(spec.parameters);
      break;
    case ToolSpec::Kind::LocalShell: out["type"] = "local_shell"; break;
    case ToolSpec::Kind::WebSearch: out["type"] = "web_search"; break;
    case ToolSpec::Kind::Freeform:
      out["type"] = "custom";
      out["name"] = spec.name;
      out["description"] = spec.description;
      out["format"] = ToolJson{{"type", spec.format_type}, {"syntax", spec.format_syntax}, {"definition", spec.format_definition}};
      break;
  }
  return out;
}

ToolSpec read_tool_spec(const ToolJson& value) {
  if (!value.is_object()) fail("invalid type: expected internally tagged enum ToolSpec");
  const std::string type = required_text(value, "type");
  ToolSpec spec;
  if (type == "local_shell") {
    spec.kind = ToolSpec::Kind::LocalShell;
  } else if (type == "web_search") {
    spec.kind = ToolSpec::Kind::WebSearch;
  } else if (type == "function") {
    spec.kind = ToolSpec::Kind::Function;
    spec.name = required_text(value, "name");
    spec.description = required_text(value, "description");
    const auto strict = value.find("strict");
    if (strict == value.end()) fail("missing field `strict`");
    if (!strict->is_boolean()) fail("invalid type for `strict`, expected a boolean");
    spec.strict = strict->get<bool>();
    const auto parameters = value.find("parameters");
    if (parameters == value.end()) fail("missing field `parameters`");
    spec.parameters = read_json_schema(*parameters);
  } else if (type == "custom") {
    spec.kind = ToolSpec::Kind::Freeform;
    spec.name = required_text(value, "name");
    spec.description = required_text(value, "description");
    const auto format = value.find("format");
    if (format == value.end() || !format->is_object()) fail("missing field `format`");
    spec.format_type = required_text(*format, "type");
    spec.format_syntax = required_text(*format, "syntax");
    spec.format_definition = required_text(*format, "definition");
  } else {
    fail("unknown variant `" + type + "`, expected one of `function`, `local_shell`, `web_search`, `custom`");
  }
  return spec;
}

std::vector<ToolJson> create_tools_json_for_responses_api(const std::vector<ToolSpec>& tools) {
  std::vector<ToolJson> out;
  out.reserve(tools.size());
  for (const ToolSpec& spec : tools) out.push_back(write_tool_spec(spec));
  return out;
}

namespace {

void append_key(std::string& out, std::string_view key) {
  quenlor::codec::append_json_string(out, key);
  out.push_back(':');
}

void append_schema_text(std::string& out, const JsonSchema& schema) {
  out += "{\"type\":";
  switch (schema.kind) {
    case JsonSchema::Kind::Boolean: out += "\"boolean\""; break;
    case JsonSchema::Kind::String: out += "\"string\""; break;
    case JsonSchema::Kind::Number: out += "\"number\""; break;
    case JsonSchema::Kind::Array:
      out += "\"array\",\"items\":";
      if (schema.items.empty()) {
        out += "{\"type\":\"string\"}";
      } else {
        append_schema_text(out, schema.items.front());
      }
      break;
    case JsonSchema::Kind::Object: {
      out += "\"object\",\"properties\":{";
      bool first = true;
      for (const auto& [name, nested] : schema.properties) {
        if (!first) out.push_back(',');
        first = false;
        append_key(out, name);
        append_schema_text(out, nested);
      }
      out.push_back('}');
      if (schema.required) {
        out += ",\"required\":[";
        for (std::size_t i = 0; i < schema.required->size(); ++i) {
          if (i > 0) out.push_back(',');
          quenlor::codec::append_json_string(out, (*schema.required)[i]);
        }
        out.push_back(']');
      }
      if (schema.additional_properties_flag) {
        out += *schema.additional_properties_flag ? ",\"additionalProperties\":true" : ",\"additionalProperties\":false";
      } else if (!schema.additional_properties_schema.empty()) {
        out += ",\"additionalProperties\":";
        append_schema_text(out, schema.additional_properties_schema.front());
      }
      out.push_back('}');
      return;
    }
  }
  if (schema.description) {
    out += ",\"description\":";
    quenlor::codec::append_json_string(out, *schema.description);
  }
  out.push_back('}');
}

}  // namespace

void append_tool_spec_json_text(std::string& out, const ToolSpec& spec) {
  switch (spec.kind) {
    case ToolSpec::Kind::Function:
      out += "{\"type\":\"function\",\"name\":";
      quenlor::codec::append_json_string(out, spec.name);
      out += ",\"description\":";
      quenlor::codec::append_json_string(out, spec.description);
      out += spec.strict ? ",\"strict\":true,\"parameters\":" : ",\"strict\":false,\"parameters\":";
      append_schema_text(out, spec.parameters);
      out.push_back('}');
      break;
    case ToolSpec::Kind::LocalShell: out += "{\"type\":\"local_shell\"}"; break;
    case ToolSpec::Kind::WebSearch: out += "{\"type\":\"web_search\"}"; break;
    case ToolSpec::Kind::Freeform:
      out += "{\"type\":\"custom\",\"name\":";
      quenlor::codec::append_json_string(out, spec.name);
      out += ",\"description\":";
      quenlor::codec::append_json_string(out, spec.description);
      out += ",\"format\":{\"type\":";
      quenlor::codec::append_json_string(out, spec.format_type);
      out += ",\"syntax\":";
      quenlor::codec::append_json_string(out, spec.format_syntax);
      out += ",\"definition\":";
      quenlor::codec::append_json_string(out, spec.format_definition);
      out += "}}";
      break;
  }
}

std::string tools_json_text_for_responses_api(const std::vector<ToolSpec>& tools) {
  std::string out = "[";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_tool_spec_json_text(out, tools[i]);
  }
  out.push_back(']');
  return out;
}

std::vector<ToolJson> create_tools_json_for_chat_completions_api(const std::vector<ToolSpec>& tools) {
  std::vector<ToolJson> out;
  for (ToolJson& tool : create_tools_json_for_responses_api(tools)) {
    const auto type = tool.find("type");
    if (!tool.is_object() || type == tool.end() || *type != "function") continue;
    const auto name = tool.find("name");
    std::string tool_name = name != tool.end() && name->is_string() ? name->get<std::string>() : std::string();
    tool.erase("type");
    out.push_back(ToolJson{{"type", "function"}, {"name", std::move(tool_name)}, {"function", std::move(tool)}});
  }
  return out;
}

}  // namespace ordano

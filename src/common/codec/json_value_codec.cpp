#include "common/codec/json_value_codec.h"

#include "common/codec/json_pretty_writer.h"

#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quenlor::codec {
namespace {

using ObjectBase = JsonValue::object_t::Container;

void capture(JsonValue& value, Content& out, int depth, int max_depth) {
  switch (value.type()) {
    case JsonValue::value_t::null: out = Content(); return;
    case JsonValue::value_t::boolean: out = Content::boolean(value.get<bool>()); return;
    case JsonValue::value_t::number_unsigned: out = Content::u64(value.get<std::uint64_t>()); return;
    case JsonValue::value_t::number_integer: {
      // A JSON value built in code may hold a non-negative number as signed;
      // its kind is that of the same number read from text.
      const std::int64_t number = value.get<std::int64_t>();
      out = number >= 0 ? Content::u64(static_cast<std::uint64_t>(number)) : Content::i64(number);
      return;
    }
    case JsonValue::value_t::number_float: out = Content::f64(value.get<double>()); return;
    case JsonValue::value_t::string: out.emplace_string() = std::move(value.get_ref<std::string&>()); return;
    case JsonValue::value_t::array: {
      if (depth >= max_depth) throw CodecError(ErrorOrigin::Json, "recursion limit exceeded");
      auto& source = value.get_ref<JsonValue::array_t&>();
      Content::Array& elements = out.emplace_array();
      elements.resize(source.size());
      for (std::size_t i = 0; i < source.size(); ++i) capture(source[i], elements[i], depth + 1, max_depth);
      return;
    }
    case JsonValue::value_t::object: {
      if (depth >= max_depth) throw CodecError(ErrorOrigin::Json, "recursion limit exceeded");
      auto& source = value.get_ref<JsonValue::object_t&>();
      Content::Object& members = out.emplace_object();
      members.reserve(source.size());
      for (auto& [key, member] : source) {
        ContentMember& target = members.emplace_back();
        target.key = key;  // keys of ordered_map are const
        capture(member, target.value, depth + 1, max_depth);
      }
      return;
    }
    case JsonValue::value_t::binary:
    case JsonValue::value_t::discarded: break;
  }
  throw CodecError(ErrorOrigin::Json, "invalid type: binary data, expected a JSON value");
}

JsonValue rebuild(Content& c, bool may_move) {
  switch (c.kind()) {
    case Content::Kind::Null: return JsonValue();
    case Content::Kind::Bool: return JsonValue(c.as_bool());
    case Content::Kind::U64: return JsonValue(c.as_u64());
    case Content::Kind::I64:
      return c.as_i64() >= 0 ? JsonValue(static_cast<std::uint64_t>(c.as_i64())) : JsonValue(c.as_i64());
    case Content::Kind::I32:
      return c.as_i32() >= 0 ? JsonValue(static_cast<std::uint64_t>(c.as_i32()))
                             : JsonValue(static_cast<std::int64_t>(c.as_i32()));
    case Content::Kind::F64: return JsonValue(c.as_f64());
    case Content::Kind::String: return may_move ? JsonValue(std::move(c.as_string())) : JsonValue(c.as_string());
    case Content::Kind::Bytes:
      // BSON binary data has no JSON form of its own; taking it as a string
      // or an array of numbers would change what was stored.
      throw CodecError(ErrorOrigin::Bson, "invalid type: byte array, expected any valid JSON value");
    case Content::Kind::Array: {
      JsonValue out = JsonValue::array();
      auto& elements = out.get_ref<JsonValue::array_t&>();
      elements.reserve(c.as_array().size());
      for (Content& element : c.as_array()) elements.push_back(rebuild(element, may_move));
      return out;
    }
    case Content::Kind::Object: {
      std::vector<std::pair<std::string, JsonValue>> members;
      members.reserve(c.as_object().size());
      for (ContentMember& member : c.as_object()) {
        JsonValue value = rebuild(member.value, may_move);
        members.emplace_back(may_move ? std::move(member.key) : member.key, std::move(value));
      }
      return object_of_members(std::move(members));
    }
  }
  return JsonValue();
}

template <class W>
void write_text(W& w, const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::boolean: w.boolean(value.get<bool>()); return;
    case JsonValue::value_t::number_unsigned: w.uint64(value.get<std::uint64_t>()); return;
    case JsonValue::value_t::number_integer: w.int64(value.get<std::int64_t>()); return;
    case JsonValue::value_t::number_float: w.float64(value.get<double>()); return;
    case JsonValue::value_t::string: w.string(value.get_ref<const std::string&>()); return;
    case JsonValue::value_t::array:
      w.begin_array();
      for (const JsonValue& element : value.get_ref<const JsonValue::array_t&>()) write_text(w, element);
      w.end_array();
      return;
    case JsonValue::value_t::object:
      w.begin_object();
      for (const auto& [key, member] : value.get_ref<const JsonValue::object_t&>()) {
        w.key(key);
        write_text(w, member);
      }
      w.end_object();
      return;
    default: w.null(); return;
  }
}

}  // namespace

Content capture_json_value(JsonValue&& value, int max_depth) {
  Content out;
  capture(value, out, 0, max_depth);
  value = JsonValue();
  return out;
}

JsonValue content_to_json_value(Content& content, bool may_move) { return rebuild(content, may_move); }

void JsonTextWriter::json_value(const JsonValue& value) { write_text(*this, value); }

void JsonPrettyWriter::json_value(const JsonValue& value) { write_text(*this, value); }

namespace {

// The compact text of a JSON value, stopped once the writer's limit is
// reached (a string is cut at the room left), so a huge value costs no more
// than its shown part.
void write_bounded(JsonTextWriter& w, const JsonValue& value, const DebugWriter& limit) {
  if (limit.full()) return;
  switch (value.type()) {
    case JsonValue::value_t::string: {
      std::string_view text = value.get_ref<const std::string&>();
      if (text.size() > limit.room()) text = text.substr(0, limit.room() + 1);
      w.string(text);
      return;
    }
    case JsonValue::value_t::array:
      w.begin_array();
      for (const JsonValue& element : value.get_ref<const JsonValue::array_t&>()) {
        if (limit.full()) break;
        write_bounded(w, element, limit);
      }
      w.end_array();
      return;
    case JsonValue::value_t::object:
      w.begin_object();
      for (const auto& [key, member] : value.get_ref<const JsonValue::object_t&>()) {
        if (limit.full()) break;
        w.key(key);
        write_bounded(w, member, limit);
      }
      w.end_object();
      return;
    default: write_text(w, value); return;
  }
}

}  // namespace

void debug_json_value(DebugWriter& writer, const JsonValue& value) {
  JsonTextWriter text(writer.out());
  write_bounded(text, value, writer);
}

JsonValue& JsonValueSink::slot() {
  if (open_.empty()) return root_;
  JsonValue& container = *open_.back();
  if (container.is_array()) {
    auto& elements = container.get_ref<JsonValue::array_t&>();
    elements.emplace_back();
    return elements.back();
  }
  auto& members = static_cast<ObjectBase&>(container.get_ref<JsonValue::object_t&>());
  members.emplace_back(std::move(pending_key_), JsonValue());
  return members.back().second;
}

void JsonValueSink::begin_object() {
  JsonValue& target = slot();
  target = JsonValue::object();
  open_.push_back(&target);
}
void JsonValueSink::end_object() { open_.pop_back(); }
void JsonValueSink::begin_array() {
  JsonValue& target = slot();
  target = JsonValue::array();
  open_.push_back(&target);
}
void JsonValueSink::end_array() { open_.pop_back(); }
void JsonValueSink::key(std::string_view name) { pending_key_.assign(name); }
void JsonValueSink::null() { place(JsonValue()); }
void JsonValueSink::boolean(bool value) { place(JsonValue(value)); }
void JsonValueSink::int64(std::int64_t value) { place(JsonValue(value)); }
void JsonValueSink::uint64(std::uint64_t value) { place(JsonValue(value)); }
void JsonValueSink::float64(double value) { place(std::isfinite(value) ? JsonValue(value) : JsonValue()); }
void JsonValueSink::string(std::string_view value) { place(JsonValue(std::string(value))); }
void JsonValueSink::json_value(const JsonValue& value) { place(value); }

JsonValue object_of_members(std::vector<std::pair<std::string, JsonValue>>&& members) {
  // The ordered map finds a key by a linear search, so large objects (outside
  // input may hold millions of members) look repeated keys up in a hash index
  // instead of going through operator[]; small ones are searched pairwise.
  const std::size_t n = members.size();
  constexpr std::size_t kLinearLookupMembers = 16;
  bool repeated = false;
  if (n <= kLinearLookupMembers) {
    for (std::size_t i = 1; i < n && !repeated; ++i) {
      for (std::size_t k = 0; k < i; ++k) {
        if (members[k].first == members[i].first) {
          repeated = true;
          break;
        }
      }
    }
  } else {
    std::unordered_set<std::string_view> seen;
    seen.reserve(n);
    for (const auto& member : members) {
      if (!seen.insert(member.first).second) {
        repeated = true;
        break;
      }
    }
  }
  JsonValue out = JsonValue::object();
  auto& target = static_cast<ObjectBase&>(out.get_ref<JsonValue::object_t&>());
  target.reserve(n);
  if (!repeated) {
    for (auto& member : members) target.emplace_back(std::move(member.first), std::move(member.second));
    return out;
  }
  // Keys point into `members`, whose keys are copied, never moved, here.
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(n);
  for (auto& member : members) {
    const auto [hit, fresh] = index.try_emplace(member.first, target.size());
    if (fresh) {
      target.emplace_back(member.first, std::move(member.second));
    } else {
      target[hit->second].second = std::move(member.second);
    }
  }
  return out;
}

void send_json_value_events(EventSink& sink, const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::boolean: sink.boolean(value.get<bool>()); return;
    case JsonValue::value_t::number_unsigned: sink.uint64(value.get<std::uint64_t>()); return;
    case JsonValue::value_t::number_integer: sink.int64(value.get<std::int64_t>()); return;
    case JsonValue::value_t::number_float: sink.float64(value.get<double>()); return;
    case JsonValue::value_t::string: sink.string(value.get_ref<const std::string&>()); return;
    case JsonValue::value_t::array:
      sink.begin_array();
      for (const JsonValue& element : value.get_ref<const JsonValue::array_t&>()) send_json_value_events(sink, element);
      sink.end_array();
      return;
    case JsonValue::value_t::object:
      sink.begin_object();
      for (const auto& [name, member] : value.get_ref<const JsonValue::object_t&>()) {
        sink.key(name);
        send_json_value_events(sink, member);
      }
      sink.end_object();
      return;
    default: sink.null(); return;
  }
}

}  // namespace quenlor::codec

// JsonData, out of line so that its header needs no JSON header.
#include "common/codec/json_data.h"

namespace quenlor::codec {
namespace {

const JsonValue& json_null() {
  static const JsonValue kNull;
  return kNull;
}

}  // namespace

JsonData::JsonData(JsonValue value) : value_(std::make_unique<JsonValue>(std::move(value))) {}

JsonData JsonData::parse(std::string_view text) { return JsonData(read_json_text<JsonValue>(text)); }

JsonData::JsonData(const JsonData& other)
    : value_(other.value_ ? std::make_unique<JsonValue>(*other.value_) : nullptr) {}

JsonData& JsonData::operator=(const JsonData& other) {
  if (this != &other) value_ = other.value_ ? std::make_unique<JsonValue>(*other.value_) : nullptr;
  return *this;
}

JsonData::JsonData() noexcept = default;
JsonData::~JsonData() = default;
JsonData::JsonData(JsonData&& other) noexcept = default;
JsonData& JsonData::operator=(JsonData&& other) noexcept = default;

const JsonValue& JsonData::value() const noexcept { return value_ ? *value_ : json_null(); }

JsonValue& JsonData::value() {
  if (!value_) value_ = std::make_unique<JsonValue>();
  return *value_;
}

bool JsonData::is_null() const noexcept { return !value_ || value_->is_null(); }

std::string JsonData::text() const { return to_json_text(value()); }

bool operator==(const JsonData& a, const JsonData& b) noexcept { return a.value() == b.value(); }

void ValueCodec<JsonData>::read(Content& c, JsonData& out, const ReadContext& ctx) {
  out = JsonData(content_to_json_value(c, ctx.may_move));
}

void ValueCodec<JsonData>::debug(DebugWriter& d, const JsonData& data) { debug_json_value(d, data.value()); }

}  // namespace quenlor::codec

/*
 * Turns a protobuf message into its JSON form and fills a message back from one, driven by
 * descriptors and reflection instead of code per type. On the way out one template walk,
 * write_message, calls begin, key, value and end methods on a sink; one sink builds a JsonValue
 * tree, the other forwards to a text writer. The order of those calls matters: a key comes
 * directly before its value, and each begin needs its end. On the way back FormReader looks up
 * each key as a field, recurses into nested records and carries a path for its failure texts.
 */
#include "futu_opend/json_form.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/codec/json_value_codec.h"

namespace futu_opend {

namespace {

namespace gpb = google::protobuf;
using FD = gpb::FieldDescriptor;
using quenlor::codec::JsonValue;

// Builds a JSON value from the writer's calls. Members are appended to the
// object's member list directly: the keys of a record are its distinct
// field names, so the search for an existing key that the ordered map would
// make on every insertion is not needed.
class ValueBuilder {
 public:
  // Opening puts an empty container into the next slot and makes it the target of the calls that
  // follow. The matching end just pops a pointer, since the container already sits in its parent.
  void begin_object() { open(JsonValue::object()); }
  void end_object() { open_.pop_back(); }
  void begin_array() { open(JsonValue::array()); }
  void end_array() { open_.pop_back(); }
  // Keeps a view, not a copy, so the name must stay alive until its value is written. Field names
  // belong to the descriptor and do.
  void key(std::string_view name) { key_ = name; }
  void null() { slot() = nullptr; }
  void boolean(bool value) { slot() = value; }
  void int64(std::int64_t value) { slot() = value; }
  void uint64(std::uint64_t value) { slot() = value; }
  void float64(double value) {
    if (std::isfinite(value)) {
      slot() = value;
    } else {
      slot() = nullptr;
    }
  }
  // The widening is exact, so the tree shows the float's own value: 0.1f is held as
  // 0.10000000149011612.
  void float32(float value) { float64(static_cast<double>(value)); }
  void string(std::string_view value) { slot() = std::string(value); }

  // Moves the tree out, so a builder gives one result, to be taken once the outermost container is
  // ended.
  JsonValue take() { return std::move(root_); }

 private:
  // The stored pointer stays valid while the container is open: its parent gets no new member
  // until the child is ended, so the parent's storage cannot move under it.
  void open(JsonValue container) {
    JsonValue& s = slot();
    s = std::move(container);
    open_.push_back(&s);
  }
  // Picks the place of the next value: the root when nothing is open, a new element in an array,
  // or a new member under the last key. Inside a container each call appends, so call it exactly
  // once per value.
  JsonValue& slot() {
    if (open_.empty()) return root_;
    JsonValue& top = *open_.back();
    if (top.is_array()) {
      auto& items = top.get_ref<JsonValue::array_t&>();
      items.emplace_back();
      return items.back();
    }
    auto& members = top.get_ref<JsonValue::object_t&>();
    using Members = JsonValue::object_t::Container;
    auto& list = static_cast<Members&>(members);
    list.emplace_back(std::string(key_), nullptr);
    return list.back().second;
  }

  JsonValue root_;
  std::vector<JsonValue*> open_;
  std::string_view key_;
};

// The text writer with a null for a non-finite double.
struct TextSink {
  // Borrowed, so the writer must outlive the sink. The method names below have to match those of
  // ValueBuilder, because the same templates call both.
  quenlor::codec::JsonTextWriter& w;
  void begin_object() { w.begin_object(); }
  void end_object() { w.end_object(); }
  void begin_array() { w.begin_array(); }
  void end_array() { w.end_array(); }
  void key(std::string_view name) { w.key(name); }
  void null() { w.null(); }
  void boolean(bool value) { w.boolean(value); }
  void int64(std::int64_t value) { w.int64(value); }
  void uint64(std::uint64_t value) { w.uint64(value); }
  void float64(double value) { w.float64(value); }
  void float32(float value) { w.float32(value); }
  void string(std::string_view value) { w.string(value); }
};

// The cast to unsigned char matters where char is signed: byte 0x80 would otherwise be -128 and
// reach uint64 as 18446744073709551488 instead of 128.
template <class Sink>
void write_bytes(Sink& sink, const std::string& bytes) {
  sink.begin_array();
  for (const char c : bytes) sink.uint64(static_cast<unsigned char>(c));
  sink.end_array();
}

// Declared ahead because the two functions below recurse into it for nested records, while it
// calls them for its fields.
template <class Sink>
void write_message(Sink& sink, const gpb::Message& message);

// Writes the value of a non-repeated field. The switch is on the C++ type, so wire variants such
// as sint32 and sfixed32 share the INT32 case. For an unset field the getters return the default.
template <class Sink>
void write_single(Sink& sink, const gpb::Message& message, const gpb::Reflection& r, const FD* field) {
  switch (field->cpp_type()) {
    case FD::CPPTYPE_INT32: sink.int64(r.GetInt32(message, field)); break;
    case FD::CPPTYPE_INT64: sink.int64(r.GetInt64(message, field)); break;
    case FD::CPPTYPE_UINT32: sink.uint64(r.GetUInt32(message, field)); break;
    case FD::CPPTYPE_UINT64: sink.uint64(r.GetUInt64(message, field)); break;
    case FD::CPPTYPE_DOUBLE: sink.float64(r.GetDouble(message, field)); break;
    case FD::CPPTYPE_FLOAT: sink.float32(r.GetFloat(message, field)); break;
    case FD::CPPTYPE_BOOL: sink.boolean(r.GetBool(message, field)); break;
    case FD::CPPTYPE_ENUM: sink.int64(r.GetEnumValue(message, field)); break;
    case FD::CPPTYPE_STRING: {
      std::string scratch;
      // The reference may point into the message or at scratch, so scratch has to live as long as
      // text is used.
      const std::string& text = r.GetStringReference(message, field, &scratch);
      // Strings and bytes share one C++ type; the declared type alone tells them apart.
      if (field->type() == FD::TYPE_BYTES) {
        write_bytes(sink, text);
      } else {
        sink.string(text);
      }
      break;
    }
    case FD::CPPTYPE_MESSAGE: write_message(sink, r.GetMessage(message, field)); break;
  }
}

// The same choice for one element of a repeated field, which reflection reads through separate
// getters. The caller keeps i from 0 up to, but not including, FieldSize.
template <class Sink>
void write_element(Sink& sink, const gpb::Message& message, const gpb::Reflection& r, const FD* field, int i) {
  switch (field->cpp_type()) {
    case FD::CPPTYPE_INT32: sink.int64(r.GetRepeatedInt32(message, field, i)); break;
    case FD::CPPTYPE_INT64: sink.int64(r.GetRepeatedInt64(message, field, i)); break;
    case FD::CPPTYPE_UINT32: sink.uint64(r.GetRepeatedUInt32(message, field, i)); break;
    case FD::CPPTYPE_UINT64: sink.uint64(r.GetRepeatedUInt64(message, field, i)); break;
    case FD::CPPTYPE_DOUBLE: sink.float64(r.GetRepeatedDouble(message, field, i)); break;
    case FD::CPPTYPE_FLOAT: sink.float32(r.GetRepeatedFloat(message, field, i)); break;
    case FD::CPPTYPE_BOOL: sink.boolean(r.GetRepeatedBool(message, field, i)); break;
    case FD::CPPTYPE_ENUM: sink.int64(r.GetRepeatedEnumValue(message, field, i)); break;
    case FD::CPPTYPE_STRING: {
      std::string scratch;
      const std::string& text = r.GetRepeatedStringReference(message, field, i, &scratch);
      if (field->type() == FD::TYPE_BYTES) {
        write_bytes(sink, text);
      } else {
        sink.string(text);
      }
      break;
    }
    case FD::CPPTYPE_MESSAGE: write_message(sink, r.GetRepeatedMessage(message, field, i)); break;
  }
}

template <class Sink>
void write_message(Sink& sink, const gpb::Message& message) {
  const gpb::Descriptor* descriptor = message.GetDescriptor();
  const gpb::Reflection& r = *message.GetReflection();
  sink.begin_object();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FD* field = descriptor->field(i);
    sink.key(field->name());
    // Repeated fields are tested first because HasField may not be called on them.
    if (field->is_repeated()) {
      const int count = r.FieldSize(message, field);
      sink.begin_array();
      for (int j = 0; j < count; ++j) write_element(sink, message, r, field, j);
      sink.end_array();
    } else if (field->is_optional() && !r.HasField(message, field)) {
      // Writing null here also ends the recursion for a type that contains itself through an
      // optional field.
      sink.null();
    } else {
      write_single(sink, message, r, field);
    }
  }
  sink.end_object();
}

// ---- reading the form back ----

class FormReader {
 public:
  // Fills `out` as it goes and does not clear it first, so after a failure the fields read before
  // it remain set.
  std::optional<std::string> message(const JsonValue& value, gpb::Message& out) {
    if (!value.is_object()) return fail("expected an object for " + out.GetDescriptor()->name());
    const gpb::Descriptor* descriptor = out.GetDescriptor();
    const gpb::Reflection& r = *out.GetReflection();
    for (const auto& [name, member] : value.items()) {
      const FD* field = descriptor->FindFieldByName(name);
      if (field == nullptr) return fail("unknown key \"" + name + "\" in " + descriptor->name());
      // Tested after the name lookup, so an unknown key is refused even when its value is null.
      if (member.is_null()) continue;
      path_.push_back(name);
      std::optional<std::string> failed;
      if (field->is_repeated()) {
        if (!member.is_array()) {
          failed = fail("expected an array");
        } else {
          for (std::size_t i = 0; i < member.size() && !failed; ++i) {
            // Replaces the plain name with an indexed one, so a failure in the third element of
            // `items` reads "items[2]".
            path_.back() = name + "[" + std::to_string(i) + "]";
            // Elements do not get the null rule of whole fields: a null inside an array goes to
            // element() and is refused as the wrong kind.
            failed = element(member[i], out, r, field, true);
          }
        }
      } else {
        failed = element(member, out, r, field, false);
      }
      // The path is left as it is on failure, because the text has already been built from it and
      // the reader is finished.
      if (failed) return failed;
      path_.pop_back();
    }
    return std::nullopt;
  }

 private:
  // Joins the path with dots in front of the reason. At the top level the path is empty and the
  // reason stands alone. An unknown key is not yet on the path, so the text names the record that
  // holds it.
  std::optional<std::string> fail(const std::string& reason) {
    std::string text;
    for (std::size_t i = 0; i < path_.size(); ++i) {
      if (i > 0) text += '.';
      text += path_[i];
    }
    if (!text.empty()) text += ": ";
    return text + reason;
  }

  template <class Int>
  std::optional<std::string> integer(const JsonValue& v, Int& out) {
    // Tested first because is_number_integer also holds for unsigned values, and one above the
    // int64 maximum would not survive the signed read below.
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      // Compared as 64-bit unsigned before narrowing: 300 read for a byte is above 255 and is
      // refused, not cut to 44.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return fail("integer out of range");
      out = static_cast<Int>(u);
      return std::nullopt;
    }
    if (v.is_number_integer()) {
      const auto s = v.get<std::int64_t>();
      if constexpr (std::is_signed_v<Int>) {
        if (s < std::numeric_limits<Int>::min() || s > std::numeric_limits<Int>::max()) {
          return fail("integer out of range");
        }
      } else {
        if (s < 0) return fail("integer out of range");
      }
      out = static_cast<Int>(s);
      return std::nullopt;
    }
    // A number held as floating point ends here too, so 1.0 is no integer even though its value is
    // whole.
    return fail("expected an integer");
  }

  // An integer field: set, or appended to a list.
  template <class Int>
  using Setter = void (gpb::Reflection::*)(gpb::Message*, const FD*, Int) const;
  // Converts first and touches the message afterwards, so a refused integer leaves the field as it
  // was. The two member pointers let one body serve setting and appending.
  template <class Int>
  std::optional<std::string> store(const JsonValue& v, gpb::Message& m, const gpb::Reflection& r, const FD* f, bool add,
                                   Setter<Int> set, Setter<Int> append) {
    Int x = 0;
    if (auto failure = integer(v, x)) return failure;
    (r.*(add ? append : set))(&m, f, x);
    return std::nullopt;
  }

  // Reads one value into field `f`; `add` is true for an element of a repeated field and selects
  // the appending call. The JSON kind must match the field's type, though a floating field also
  // takes an integer such as 5.
  std::optional<std::string> element(const JsonValue& v, gpb::Message& m, const gpb::Reflection& r, const FD* f,
                                     bool add) {
    switch (f->cpp_type()) {
      case FD::CPPTYPE_INT32:
        return store<std::int32_t>(v, m, r, f, add, &gpb::Reflection::SetInt32, &gpb::Reflection::AddInt32);
      case FD::CPPTYPE_ENUM:
        return store<int>(v, m, r, f, add, &gpb::Reflection::SetEnumValue, &gpb::Reflection::AddEnumValue);
      case FD::CPPTYPE_INT64:
        return store<std::int64_t>(v, m, r, f, add, &gpb::Reflection::SetInt64, &gpb::Reflection::AddInt64);
      case FD::CPPTYPE_UINT32:
        return store<std::uint32_t>(v, m, r, f, add, &gpb::Reflection::SetUInt32, &gpb::Reflection::AddUInt32);
      case FD::CPPTYPE_UINT64:
        return store<std::uint64_t>(v, m, r, f, add, &gpb::Reflection::SetUInt64, &gpb::Reflection::AddUInt64);
      case FD::CPPTYPE_DOUBLE:
      case FD::CPPTYPE_FLOAT: {
        if (!v.is_number()) return fail("expected a number");
        const double x = v.get<double>();
        if (f->cpp_type() == FD::CPPTYPE_FLOAT) {
          add ? r.AddFloat(&m, f, static_cast<float>(x)) : r.SetFloat(&m, f, static_cast<float>(x));
        } else {
          add ? r.AddDouble(&m, f, x) : r.SetDouble(&m, f, x);
        }
        return std::nullopt;
      }
      case FD::CPPTYPE_BOOL: {
        if (!v.is_boolean()) return fail("expected true or false");
        add ? r.AddBool(&m, f, v.get<bool>()) : r.SetBool(&m, f, v.get<bool>());
        return std::nullopt;
      }
      case FD::CPPTYPE_STRING: {
        std::string text;
        if (f->type() == FD::TYPE_BYTES) {
          if (!v.is_array()) return fail("expected an array of byte values");
          for (const auto& b : v) {
            std::uint8_t byte = 0;
            // A text returned by integer() counts as true and means failure. It is dropped in
            // favour of one message about the whole array.
            if (!b.is_number_integer() || integer(b, byte)) return fail("expected an array of byte values");
            text.push_back(static_cast<char>(byte));
          }
        } else {
          if (!v.is_string()) return fail("expected a string");
          text = v.get<std::string>();
        }
        add ? r.AddString(&m, f, std::move(text)) : r.SetString(&m, f, std::move(text));
        return std::nullopt;
      }
      case FD::CPPTYPE_MESSAGE: {
        // The nested record is created before it is read, so an empty object {} still makes the
        // field present.
        gpb::Message* inner = add ? r.AddMessage(&m, f) : r.MutableMessage(&m, f);
        return message(v, *inner);
      }
    }
    return fail("unsupported field");
  }

  std::vector<std::string> path_;
};

}  // namespace

JsonValue json_form(const google::protobuf::Message& message) {
  ValueBuilder builder;
  write_message(builder, message);
  return builder.take();
}

void write_json_form(quenlor::codec::JsonTextWriter& writer, const google::protobuf::Message& message) {
  TextSink sink{writer};
  write_message(sink, message);
}

void append_json_form_text(std::string& out, const google::protobuf::Message& message) {
  quenlor::codec::JsonTextWriter writer(out);
  write_json_form(writer, message);
}

std::string json_form_text(const google::protobuf::Message& message) {
  std::string out;
  append_json_form_text(out, message);
  return out;
}

// A fresh reader starts with an empty path. Since `out` is not cleared, array elements are
// appended after those it already holds.
std::optional<std::string> read_json_form(const JsonValue& value, google::protobuf::Message& out) {
  FormReader reader;
  return reader.message(value, out);
}

}  // namespace futu_opend

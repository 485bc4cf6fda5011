#pragma once
// The JSON form of the protocol messages: one rule for every message and
// record, read off the message's descriptor.
//   - one object per record, its keys the field names in declaration order,
//     every key always present;
//   - an optional field that is absent is null; a required one that is
//     absent shows its default (ret_type -400, numbers 0, false, "", a record
//     of defaults); a repeated field is an array, [] when empty;
//   - int32/int64 as integers, uint64 with all its digits, doubles as the
//     shortest text that reads back (a non-finite double is null), bytes as
//     an array of byte values (01 FF -> [1,255]); enumerations stay numbers
//     (futulink names a few of them afterwards);
//   - a record without fields is {} when present.
// The text is compact, through quenlor::codec::JsonTextWriter.
//
// read_json_form is the way back, for the fake gateway's scripts and the
// command-line tools: an object with field names as keys; an absent or null
// key leaves its field unset; unknown keys and values of the wrong kind are
// refused with a text naming the path ("s2c.kl_list[0].volume: expected an
// integer").

#include <optional>
#include <string>

#include "common/codec/json_text_writer.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace futu_opend {

// The JSON form as a JSON value.
quenlor::codec::JsonValue json_form(const google::protobuf::Message& message);

// The JSON form as compact text, appended to `out` (straight from the
// message, without building a JSON value first).
void append_json_form_text(std::string& out, const google::protobuf::Message& message);
std::string json_form_text(const google::protobuf::Message& message);

// Writes the JSON form of `message` as one value into `writer`.
void write_json_form(quenlor::codec::JsonTextWriter& writer, const google::protobuf::Message& message);

// Fills `out` from its JSON form; the failure's text, or nothing.
std::optional<std::string> read_json_form(const quenlor::codec::JsonValue& value, google::protobuf::Message& out);

}  // namespace futu_opend

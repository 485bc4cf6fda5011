// Command runs: the summaries of their simple commands, the begin and end
// events with their defaults and positional lengths, output pieces as
// base64 of any bytes, and terminal input.
#include <gtest/gtest.h>

#include <string>

#include "ordano/records/exec_events.h"
#include "record_rows.h"

namespace exec_events_test {

using namespace ordano;
using record_rows::check_rows;
using record_rows::kSame;

// Shared tail of the unknown-variant errors. The order of the names matters as well, since a
// number used as "type" counts along it from 0.
constexpr const char* kKinds = "expected one of `read`, `list_files`, `search`, `unknown`";

// Each row gives an input, then either the text it is written back as or the error it must raise.
// Later columns are filled in where another form of the same input behaves differently, as when
// BSON calls a null a unit value.
TEST(ParsedCommand, KindsAndTheirOptionalMembers) {
  // Kept in named strings because the rows hold only the pointers from c_str().
  const std::string capital = std::string("error: unknown variant `Read`, ") + kKinds;
  const std::string hyphen = std::string("error: unknown variant `list-files`, ") + kKinds;
  // The path of a read is required and refuses null, while list_files and search take a missing
  // path and write it as null. Members that belong to another kind are dropped. In JSON a number
  // can name the kind: 2 is search, and 4 is past the last index, 3. In the array form the tag
  // comes first and is not counted, so `["unknown","make","x"]` has length 2 where 1 is expected.
  // Arrays have no defaults here: a search needs all three elements, even if they are null.
  check_rows<ParsedCommand>({
      {R"({"type":"read","cmd":"cat a.zir","name":"a.zir","path":"src/a.zir"})",
       R"({"type":"read","cmd":"cat a.zir","name":"a.zir","path":"src/a.zir"})"},
      {R"({"type":"read","cmd":"cat a","path":"a"})", "error: missing field `name`"},
      {R"({"type":"read","cmd":"cat a","name":"a","path":null})", "error: invalid type: null, expected path string",
       kSame, "error: invalid type: unit value, expected path string"},
      {R"({"type":"read","cmd":"cat a","name":"a","path":"a","query":"q"})",
       R"({"type":"read","cmd":"cat a","name":"a","path":"a"})"},
      {R"({"cmd":"ls","type":"list_files"})", R"({"type":"list_files","cmd":"ls","path":null})"},
      {R"({"type":"search","cmd":"rg x"})", R"({"type":"search","cmd":"rg x","query":null,"path":null})"},
      {R"({"type":"search","cmd":"rg x","query":null,"path":"src"})",
       R"({"type":"search","cmd":"rg x","query":null,"path":"src"})"},
      {R"({"type":"unknown","cmd":"make","query":"q","path":"p"})", R"({"type":"unknown","cmd":"make"})"},
      {R"({"type":"Read","cmd":"c"})", capital.c_str()},
      {R"({"type":"list-files","cmd":"c"})", hyphen.c_str()},
      {R"({"type":2,"cmd":"rg"})", R"({"type":"search","cmd":"rg","query":null,"path":null})", kSame,
       "error: invalid type: integer `2`, expected variant identifier"},
      {R"({"type":4,"cmd":"rg"})", "error: invalid value: integer `4`, expected variant index 0 <= i < 4", kSame,
       "error: invalid type: integer `4`, expected variant identifier"},
      {R"({"type":-1,"cmd":"rg"})", "error: invalid type: integer `-1`, expected variant identifier"},
      {R"({"type":2.5,"cmd":"rg"})", "error: invalid type: floating point `2.5`, expected variant identifier"},
      {R"("ls")", "error: invalid type: string \"ls\", expected internally tagged enum ParsedCommand"},
      {R"(["unknown","make"])", R"({"type":"unknown","cmd":"make"})"},
      {R"(["unknown","make","x"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["list_files","ls"])", "error: invalid length 1, expected struct variant ParsedCommand::ListFiles with 2 elements"},
      {R"(["search","rg",null])", "error: invalid length 2, expected struct variant ParsedCommand::Search with 3 elements"},
      {R"(["read","cat"])", "error: invalid length 1, expected struct variant ParsedCommand::Read with 3 elements"},
      {"[]", "error: missing field `type`"},
  });
  // The byte 0xff never occurs in UTF-8, so the path can't become a BSON string and the write must
  // fail with this message.
  EXPECT_EQ(record_rows::bson_write_failure(ParsedCommand{ParsedCommand::Read{"cat", "x", std::string("\xff")}}),
            "path contains invalid UTF-8 characters");
}

// A begin event's members after "type" in the order they are written.
constexpr const char* kBegin =
    R"({"call_id":"c1","turn_id":"t1","command":["bash","-lc","ls"],"cwd":"/w","parsed_cmd":[{"type":"list_files","cmd":"ls","path":null}],"source":"agent"})";

// Two different inputs lead to the same kBegin: one leaves out source and the optionals, the other
// gives the optionals as null and adds an unknown member, which is ignored.
TEST(ExecCommandBeginEvent, DefaultsAndOptionalMembers) {
  const std::string source_tags = "expected one of `agent`, `user_shell`, `unified_exec_startup`, `unified_exec_interaction`";
  // A missing source becomes agent, but an explicit null is an error, unlike the null of an
  // optional member. A source may also be a map with its name as the single key and null as the
  // value; an empty map is refused. In the array form only the tail may be left out: process_id is
  // optional, yet its null must hold the second place or the later elements would shift. So 6 to 8
  // elements are read, while 5 and 9 fail.
  check_rows<ExecCommandBeginEvent>({
      {R"({"call_id":"c1","turn_id":"t1","command":["bash","-lc","ls"],"cwd":"/w","parsed_cmd":[{"type":"list_files","cmd":"ls"}]})",
       kBegin},
      {R"({"call_id":"c1","process_id":null,"turn_id":"t1","command":["bash","-lc","ls"],"cwd":"/w","parsed_cmd":[{"type":"list_files","cmd":"ls"}],"interaction_input":null,"timestamp":1})",
       kBegin},
      {R"({"interaction_input":"y\n","source":"unified_exec_interaction","call_id":"c","process_id":"7","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[]})",
       R"({"call_id":"c","process_id":"7","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[],"source":"unified_exec_interaction","interaction_input":"y\n"})"},
      {R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[],"source":{"user_shell":null}})",
       R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[],"source":"user_shell"})"},
      {R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[],"source":null})",
       "error: invalid type: null, expected string or map", kSame, "error: invalid type: unit value, expected string or map"},
      {R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[],"source":"UserShell"})",
       ("error: unknown variant `UserShell`, " + source_tags).c_str()},
      {R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[],"source":{}})",
       "error: invalid value: map, expected map with a single key"},
      {R"({"call_id":"c","turn_id":"t","command":"ls","cwd":"/w","parsed_cmd":[]})",
       "error: invalid type: string \"ls\", expected a sequence"},
      {R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":["ls"]})",
       "error: invalid type: string \"ls\", expected internally tagged enum ParsedCommand"},
      {R"({"call_id":"c","call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[]})",
       "error: duplicate field `call_id`", nullptr, nullptr},
      // Six to eight elements; the seventh and eighth take their defaults.
      {R"(["c",null,"t",[],"/w",[]])", R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[],"source":"agent"})"},
      {R"(["c","7","t",[],"/w",[],"user_shell","in"])",
       R"({"call_id":"c","process_id":"7","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[],"source":"user_shell","interaction_input":"in"})"},
      {R"(["c",null,"t",[],"/w"])", "error: invalid length 5, expected struct ExecCommandBeginEvent with 8 elements"},
      {R"(["c",null,"t",[],"/w",[],"agent",null,1])", "error: invalid length 9, expected 8 elements in sequence",
       "error: invalid length 9, expected fewer elements in array"},
      {"7", "error: invalid type: integer `7`, expected struct ExecCommandBeginEvent"},
  });
  // Only cwd is set, so the bad byte in it is the one reason for the failure.
  ExecCommandBeginEvent bad;
  bad.cwd = std::string("/w/\xff");
  EXPECT_EQ(record_rows::bson_write_failure(bad), "path contains invalid UTF-8 characters");
  // A JSON value refuses the path as well, so the error doesn't depend on writing BSON.
  EXPECT_THROW(quenlor::codec::to_json_value(bad), quenlor::codec::CodecError);
}

// The input and the expected text are built from the same pieces, so a row differs only in the
// members it is about.
TEST(ExecCommandEndEvent, TheRunsOutcome) {
  // These members stand in written order with no process_id, so the same text serves as the start
  // of both inputs and outputs.
  const std::string head = R"("call_id":"c","turn_id":"t","command":["ls"],"cwd":"/w","parsed_cmd":[])";
  // The rest has to begin with its own comma, because head ends without one.
  const auto end = [&](const std::string& rest) { return "{" + head + rest + "}"; };
  // Used as input and as expected output alike, so it must already be in written form: every
  // default spelled out, the duration as an object and the members in order.
  const std::string full = end(
      R"(,"source":"agent","stdout":"a\n","stderr":"","aggregated_output":"a\n","exit_code":-1,"duration":{"secs":1,"nanos":500000000},"formatted_output":"a")");
  // Leaves out source and aggregated_output and gives the duration as the pair [secs, nanos]. The
  // string below shows what that turns into: agent, an empty text and a duration object.
  const std::string without_aggregate =
      end(R"(,"stdout":"a","stderr":"","exit_code":0,"duration":[0,5],"formatted_output":"a")");
  const std::string written_without = end(
      R"(,"source":"agent","stdout":"a","stderr":"","aggregated_output":"","exit_code":0,"duration":{"secs":0,"nanos":5},"formatted_output":"a")");
  // The strings made by end() inside the rows live until the whole call is over, so their c_str()
  // pointers stay valid while the rows are checked. A missing aggregated_output becomes empty, but
  // null is refused. When several members are missing, the first in declared order is named:
  // turn_id, although stdout is missing too. The exit code must fit 32 bits, whose maximum is
  // 2147483647, and 1.0 is no integer. A duration refuses unknown members, though the events
  // ignore them. The required formatted_output comes last, so the array form can't be shortened
  // and needs all 14 elements.
  check_rows<ExecCommandEndEvent>({
      {full.c_str(), full.c_str()},
      {without_aggregate.c_str(), written_without.c_str()},
      {end(R"(,"stdout":"a","stderr":"","aggregated_output":null,"exit_code":0,"duration":[0,5],"formatted_output":"a")").c_str(),
       "error: invalid type: null, expected a string", kSame, "error: invalid type: unit value, expected a string"},
      {end(R"(,"stdout":"a","stderr":"","exit_code":0,"duration":[0,5])").c_str(), "error: missing field `formatted_output`"},
      {R"({"call_id":"c","command":[],"cwd":"/w","parsed_cmd":[],"stderr":"","formatted_output":""})",
       "error: missing field `turn_id`"},
      {end(R"(,"stdout":"a","stderr":"","exit_code":3000000000,"duration":[0,5],"formatted_output":"a")").c_str(),
       "error: invalid value: integer `3000000000`, expected i32"},
      {end(R"(,"stdout":"a","stderr":"","exit_code":1.0,"duration":[0,5],"formatted_output":"a")").c_str(),
       "error: invalid type: floating point `1.0`, expected i32"},
      {end(R"(,"stdout":"a","stderr":"","exit_code":0,"duration":{"secs":1,"nanos":0,"millis":2},"formatted_output":"a")").c_str(),
       "error: unknown field `millis`, expected `secs` or `nanos`"},
      {R"(["c",null,"t",[],"/w",[],"agent",null,"o","e","oe",0,[1,0]])",
       "error: invalid length 13, expected struct ExecCommandEndEvent with 14 elements"},
      {R"(["c",null,"t",[],"/w",[],"agent",null,"o","e","oe",0,[1,0],"f"])",
       R"({"call_id":"c","turn_id":"t","command":[],"cwd":"/w","parsed_cmd":[],"source":"agent","stdout":"o","stderr":"e","aggregated_output":"oe","exit_code":0,"duration":{"secs":1,"nanos":0},"formatted_output":"f"})"},
  });
  // The exit code is a 32-bit integer in BSON.
  ExecCommandEndEvent event = quenlor::codec::read_json_text<ExecCommandEndEvent>(full);
  // A negative code keeps its sign, so it must not be read as unsigned.
  EXPECT_EQ(event.exit_code, -1);
  // One and a half seconds: the nanoseconds are the part beyond the whole seconds, not the total.
  EXPECT_EQ(event.duration, (Duration{1, 500000000}));
  EXPECT_EQ(quenlor::codec::read_bson<ExecCommandEndEvent>(quenlor::codec::to_bson(event)), event);
}

// Reading is more lenient than writing: `/w` is accepted without padding and written back as
// `/w==`. Its symbols are 63 and 48, whose first 8 bits make the byte 0xff and whose last 4 bits
// are zero. In `/x` the second symbol is 49, which leaves a 1 among those spare bits, so it is
// refused. An array of byte values is no substitute for the text, and an empty chunk is valid.
TEST(ExecCommandOutputDeltaEvent, AnyBytesAsBase64) {
  check_rows<ExecCommandOutputDeltaEvent>({
      {R"({"call_id":"c","stream":"stderr","chunk":"/w=="})", R"({"call_id":"c","stream":"stderr","chunk":"/w=="})"},
      {R"({"call_id":"c","stream":{"stdout":null},"chunk":"/w"})", R"({"call_id":"c","stream":"stdout","chunk":"/w=="})"},
      {R"({"call_id":"c","stream":"stdout","chunk":""})", R"({"call_id":"c","stream":"stdout","chunk":""})"},
      {R"({"call_id":"c","stream":"STDERR","chunk":""})", "error: unknown variant `STDERR`, expected `stdout` or `stderr`"},
      {R"({"call_id":"c","stream":{},"chunk":""})", "error: invalid value: map, expected map with a single key"},
      {R"({"call_id":"c","stream":"stdout","chunk":[104,105]})",
       "error: invalid type: sequence, expected a base64 encoded string"},
      {R"({"call_id":"c","stream":"stdout","chunk":"/x"})",
       "error: invalid base64: the last symbol, at offset 1, has bits set beyond the data"},
      {R"({"call_id":"c","stream":"stdout"})", "error: missing field `chunk`"},
      {R"(["c","stdout","aGk="])", R"({"call_id":"c","stream":"stdout","chunk":"aGk="})"},
      {R"(["c","stdout"])", "error: invalid length 2, expected struct ExecCommandOutputDeltaEvent with 3 elements"},
  });
  // A lone 0xff is not valid UTF-8 and could not be written as a plain string. As base64 it passes
  // through JSON and BSON unchanged.
  const ExecCommandOutputDeltaEvent lone{"c", ExecOutputStream::Stdout, Base64Bytes{"\xff"}};
  EXPECT_EQ(quenlor::codec::to_json_text(lone), R"({"call_id":"c","stream":"stdout","chunk":"/w=="})");
  EXPECT_EQ(quenlor::codec::read_bson<ExecCommandOutputDeltaEvent>(quenlor::codec::to_bson(lone)), lone);
}

// In the begin and end events process_id may be missing. Here it is required, and the array form
// needs all three elements.
TEST(TerminalInteractionEvent, ItsSessionIsRequired) {
  check_rows<TerminalInteractionEvent>({
      {R"({"call_id":"c","process_id":"3","stdin":"q\n"})", R"({"call_id":"c","process_id":"3","stdin":"q\n"})"},
      {R"({"call_id":"c","stdin":"q"})", "error: missing field `process_id`"},
      {R"(["c","3"])", "error: invalid length 2, expected struct TerminalInteractionEvent with 3 elements"},
  });
}

// What the command runner sends: whole chunks of any bytes, and texts that
// are not base64 refused (without their padding they are base64 still).
TEST(ExecCommandOutputDeltaEvent, ChunksAsTheRunnerSendsThem) {
  struct Case {
    std::string bytes;
    const char* chunk;
  };
  // One, two and three bytes cover each padding length: two signs, one and none. The last string
  // is given its length because it contains a zero byte; without the 3 it would end after 0xFF.
  const Case cases[] = {{"", ""}, {"h", "aA=="}, {"hi", "aGk="}, {"hi\n", "aGkK"}, {std::string("\xFF\x00\x92", 3), "/wCS"}};
  for (const auto& c : cases) {
    const ExecCommandOutputDeltaEvent event{"c1", ExecOutputStream::Stderr, {c.bytes}};
    const std::string text = quenlor::codec::to_json_text(event);
    EXPECT_EQ(text, std::string(R"({"call_id":"c1","stream":"stderr","chunk":")") + c.chunk + "\"}");
    // Reading back compares the whole event, so a chunk cut at its zero byte would show up here as
    // well.
    EXPECT_EQ(quenlor::codec::read_json_text<ExecCommandOutputDeltaEvent>(text), event);
  }
  // In order: padding before the last symbol, a single symbol with only 6 bits, a character
  // outside the alphabet, then spare bits that are not zero in `aR==` (R is 17, so its low 4 bits
  // are 0001) and `aGl=` (l is 37, so its low 2 bits are 01), and padding at the front.
  for (const char* chunk : {"aG=k", "a===", "aGk*", "aR==", "aGl=", "=aGk"}) {
    const std::string text = std::string(R"({"call_id":"c","stream":"stdout","chunk":")") + chunk + "\"}";
    // The result "read" stands for a text that was accepted. Any error will do, so the wording of
    // the messages is left open here.
    EXPECT_NE(record_rows::text_failure<ExecCommandOutputDeltaEvent>(text), "read") << chunk;
  }
  // Three symbols carry 18 bits: two whole bytes and two spare zero bits, so the missing padding
  // loses nothing.
  EXPECT_EQ(quenlor::codec::read_json_text<ExecCommandOutputDeltaEvent>(R"({"call_id":"c","stream":"stdout","chunk":"aGk"})")
                .chunk.bytes,
            "hi");
}

}  // namespace exec_events_test

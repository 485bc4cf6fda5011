// JSON-RPC messages: strict reading, reply shapes, and the line framing of
// stdio peers (capped reader, locked writer).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "common/jsonrpc/jsonrpc.h"
#include "common/jsonrpc/line_io.h"

namespace {

using namespace quenlor::jsonrpc;

std::string parse_failure(std::string_view text) {
  try {
    parse_message(text);
    return "parsed";
  } catch (const MessageParseError& error) {
    return error.what();
  }
}

TEST(JsonRpcMessage, ReadsExactlyOneValue) {
  EXPECT_EQ(parse_message(R"(  {"b":1,"a":2}  )").dump(), R"({"b":1,"a":2})");
  EXPECT_EQ(parse_failure(R"({"id":1} {"id":2})"), "trailing characters at line 1 column 10");
  EXPECT_EQ(parse_failure("not json"), "expected ident at line 1 column 2");
  EXPECT_EQ(parse_failure(""), "EOF while parsing a value at line 1 column 0");
  // Strings must be UTF-8 and nesting is bounded.
  EXPECT_NE(parse_failure("\"\xff\""), "parsed");
  EXPECT_NE(parse_failure(std::string(100'000, '[')), "parsed");
}

TEST(JsonRpcMessage, NotificationsAreMessagesWithoutAUsableId) {
  struct Case {
    const char* message;
    bool notification;
  };
  const Case cases[] = {
      {R"({"method":"x"})", true},       {R"({"method":"x","id":null})", true}, {R"({"method":"x","id":0})", false},
      {R"({"method":"x","id":false})", false}, {R"({"method":"x","id":""})", false},
      {R"({"method":"x","id":[1]})", false}, {"[1]", false},                   {"7", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_notification(parse_message(c.message)), c.notification) << c.message;
}

TEST(JsonRpcMessage, RepliesListTheirMembersInProtocolOrder) {
  EXPECT_EQ(to_line(success_reply(7, Json::object())), R"({"jsonrpc":"2.0","id":7,"result":{}})");
  EXPECT_EQ(to_line(error_reply("a", kMethodNotFound, "Method not found: x")),
            R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"Method not found: x"}})");
  EXPECT_EQ(to_line(notification("notifications/progress", Json::object())),
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})");
  const Json null_id;
  const Json zero_id = 0;
  EXPECT_FALSE(error_reply_unless_notification(nullptr, kInvalidRequest, "x"));
  EXPECT_FALSE(error_reply_unless_notification(&null_id, kInvalidRequest, "x"));
  ASSERT_TRUE(error_reply_unless_notification(&zero_id, kInvalidRequest, "x"));
  EXPECT_TRUE(is_error_reply(error_reply(1, -1, "x")));
  EXPECT_FALSE(is_error_reply(success_reply(1, nullptr)));
}

TEST(JsonRpcMessage, WritingNeverFails) {
  Json value = Json::object();
  value["text"] = std::string("a\xff" "b\nc");
  value["nan"] = std::nan("");
  EXPECT_EQ(to_line(value), "{\"text\":\"a\xef\xbf\xbd" "b\\nc\",\"nan\":null}");
  EXPECT_EQ(to_pretty_text(parse_message(R"({"a":[1]})")), "{\n  \"a\": [\n    1\n  ]\n}");
}

// A file holding `bytes`, open for reading.
class InputFile {
 public:
  explicit InputFile(const std::string& bytes) {
    char name[] = "/tmp/jsonrpc_lines_XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::lseek(fd_, 0, SEEK_SET);
  }
  ~InputFile() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Reads everything: lines as themselves, oversized lines as "<dropped N>".
std::vector<std::string> read_all(const std::string& bytes, std::size_t cap) {
  InputFile file(bytes);
  LineReader reader(file.fd(), cap);
  std::vector<std::string> out;
  std::string line;
  for (;;) {
    const auto status = reader.next(line);
    if (status == LineReader::Status::end) return out;
    if (status == LineReader::Status::failed) return {"failed"};
    out.push_back(status == LineReader::Status::line ? line
                                                      : "<dropped " + std::to_string(reader.dropped_length()) + ">");
  }
}

TEST(LineReader, SplitsLinesAndDropsThoseOverTheCap) {
  using Lines = std::vector<std::string>;
  const std::string big(200'000, 'x');  // longer than one read
  struct Case {
    const char* name;
    std::string input;
    std::size_t cap;
    Lines expected;
  };
  const Case cases[] = {
      {"crlf_and_final_line_without_newline", "a\r\nb\n\nc", 10, Lines{"a", "b", "", "c"}},
      {"exactly_the_cap", "12345\n123456\n", 5, Lines{"12345", "<dropped 6>"}},
      {"carriage_return_not_counted", "12345\r\n", 5, Lines{"12345"}},
      {"long_line_in_the_middle", "a\n" + big + "\nb\n", 1000, Lines{"a", "<dropped 200000>", "b"}},
      {"long_final_line", "a\n" + big, 1000, Lines{"a", "<dropped 200000>"}},
      {"long_line_within_the_cap", big + "\nz", 300'000, Lines{big, "z"}},
      {"empty_input", "", 10, Lines{}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.input, c.cap), c.expected) << c.name;
}

TEST(LineWriter, WritesWholeLinesAndFailsWhenTheReaderHasGone) {
  ignore_broken_pipe_signal();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineWriter writer(fds[1]);
  writer.write_line(R"({"id":1})");
  char buffer[32] = {};
  ASSERT_EQ(::read(fds[0], buffer, sizeof buffer), 9);
  EXPECT_EQ(std::string(buffer, 9), "{\"id\":1}\n");
  ::close(fds[0]);
  EXPECT_THROW(writer.write_line("x"), std::system_error);
  ::close(fds[1]);
}

}  // namespace

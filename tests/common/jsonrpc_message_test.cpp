// JSON-RPC messages: strict reading, reply shapes, and the line framing of
// stdio peers (capped reader, locked writer).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/jsonrpc/jsonrpc.h"
#include "common/jsonrpc/line_io.h"
#include "support/bounded_child.h"

namespace {

using namespace quenlor::jsonrpc;

// Checks message handling in two layers: text to a JSON value and back to a one-line reply, then
// whole lines over file descriptors. parse_failure gives the error text or "parsed", so tables can
// compare it, and read_all drains a LineReader into strings. Reader tests with fixed input use
// unlinked temporary files, while tests where the peer's timing matters use pipes and threads.
// With pipes, the reading side sees the end only after the writing end is closed, so the order of
// closes and joins matters.
std::string parse_failure(std::string_view text) {
  try {
    parse_message(text);
    return "parsed";
  } catch (const MessageParseError& error) {
    return error.what();
  }
}

TEST(JsonRpcMessage, ReadsExactlyOneValue) {
  // The members come back in the order written, b before a, and the space around the value is
  // accepted.
  EXPECT_EQ(parse_message(R"(  {"b":1,"a":2}  )").dump(), R"({"b":1,"a":2})");
  // The first object takes eight bytes and the space one, so the second value starts at column 10.
  EXPECT_EQ(parse_failure(R"({"id":1} {"id":2})"), "trailing characters at line 1 column 10");
  // The n is taken as the start of null, so the failure is at the o in column 2.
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
  // A missing id and a null id both mean that no reply is wanted. Values that merely look empty,
  // such as 0, false and "", are still ids, and a message that is not an object is no
  // notification.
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
  // No id at all, passed as a null pointer, and an id that is JSON null both give no reply. Zero
  // is an id, so it must get one.
  EXPECT_FALSE(error_reply_unless_notification(nullptr, kInvalidRequest, "x"));
  EXPECT_FALSE(error_reply_unless_notification(&null_id, kInvalidRequest, "x"));
  ASSERT_TRUE(error_reply_unless_notification(&zero_id, kInvalidRequest, "x"));
  EXPECT_TRUE(is_error_reply(error_reply(1, -1, "x")));
  // A null result is still a success: the value of the result must not decide which kind of reply
  // it is.
  EXPECT_FALSE(is_error_reply(success_reply(1, nullptr)));
}

TEST(JsonRpcMessage, WritingNeverFails) {
  // The stray byte becomes U+FFFD, written as its three UTF-8 bytes, and NaN becomes null, since
  // JSON cannot hold it. Either one would otherwise make writing fail or give text that is not
  // valid JSON.
  Json value = Json::object();
  value["text"] = std::string("a\xff" "b\nc");
  value["nan"] = std::nan("");
  EXPECT_EQ(to_line(value), "{\"text\":\"a\xef\xbf\xbd" "b\\nc\",\"nan\":null}");
  EXPECT_EQ(to_pretty_text(parse_message(R"({"a":[1]})")), "{\n  \"a\": [\n    1\n  ]\n}");
}

// A peer's messages may nest deeper than the default bound when the reader
// is given a bound of its own; what is too deep to read can still be told
// how deep it is and which request it answers.
TEST(JsonRpcMessage, DeepMessagesAreReadUpToTheirBoundAndCanStillBeScanned) {
  std::string deep = "1";
  for (int i = 0; i < 200; ++i) deep = "[" + deep + "]";
  // The 200 arrays sit inside the message object, so the whole nests 201 deep.
  const std::string message = R"({"jsonrpc":"2.0","id":7,"result":)" + deep + "}";
  EXPECT_NE(parse_failure(message).find("recursion limit exceeded"), std::string::npos);
  EXPECT_EQ(parse_message(message, 256)["id"], 7);
  // A bound of 200 is one short of the 201 levels, so the outer object must count as a level too.
  EXPECT_THROW(parse_message(message, 200), MessageParseError);

  struct Case {
    std::string text;
    std::size_t depth;
    std::optional<std::string> id;
  };
  // The scan does not need valid JSON. Brackets inside strings are not counted, closing brackets
  // with nothing open leave the depth at 0, and text may stop anywhere, even right after a
  // backslash. Only an id directly in the outermost object is found, and its text comes back as
  // written, with quotes and escapes for a string.
  const Case cases[] = {
      {message, 201, "7"},
      {R"({"id" : -3 ,"x":"[[[{"})", 1, "-3"},
      {R"({"a":{"id":1},"id":"s\"]"})", 2, R"("s\"]")"},
      {R"({"a":[1,2],"id":5})", 2, "5"},
      {R"([{"id":1}])", 2, std::nullopt},
      {R"({"id")", 1, std::nullopt},
      {R"({"x":"\)", 1, std::nullopt},
      {"", 0, std::nullopt},
      {"}}]]", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nesting_depth(c.text), c.depth) << c.text;
    const auto id = top_level_member_text(c.text, "id");
    EXPECT_EQ(id ? std::optional<std::string>(std::string(*id)) : std::nullopt, c.id) << c.text;
  }
}

TEST(JsonRpcIncoming, TellsEveryRepeatedKeyWithItsPlace) {
  using Keys = std::vector<RepeatedKey>;
  struct Case {
    const char* name;
    const char* text;
    Keys expected;
  };
  // The place is a JSON Pointer to the object holding the key, empty for the outermost one; inside
  // a token a slash becomes ~1 and a tilde ~0. Keys are compared after decoding, so an escaped
  // spelling still counts as a repeat. Entries follow the first appearance of a key: b is listed
  // before a although the second b comes last.
  const Case cases[] = {
      {"none", R"({"id":1,"params":{"a":{"a":1}}})", Keys{}},
      {"top_level", R"({"id":1,"id":2})", Keys{{"", "id"}}},
      {"reported_once_per_object", R"({"params":{"s":1,"s":2,"s":3}})", Keys{{"/params", "s"}}},
      {"nested_in_arrays", R"({"params":{"arguments":[{},{"x":1,"x":2}]}})", Keys{{"/params/arguments/1", "x"}}},
      {"escaped_spellings_are_the_same_key", R"({"p":{"a":1,"\u0061":2}})", Keys{{"/p", "a"}}},
      {"pointer_tokens_escaped", R"({"a/b":{"c~d":{"k":1,"k":2}}})", Keys{{"/a~1b/c~0d", "k"}}},
      {"in_text_order", R"({"b":{"y":0,"y":0},"a":1,"a":2,"b":3})", Keys{{"", "b"}, {"", "a"}}},
      // A value a later one replaced is not looked into: every place named is
      // one of the message as it is kept.
      {"replaced_values_left_alone", R"({"z":{"y":0,"y":0},"z":{"x":0,"x":0}})", Keys{{"", "z"}, {"/z", "x"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_incoming(c.text).repeated_keys, c.expected) << c.name;
  // The value is what parse_message gives: the first place, the last value.
  EXPECT_EQ(parse_incoming(R"({"a":1,"b":2,"a":3})").value.dump(), R"({"a":3,"b":2})");

  const Keys keys = parse_incoming(R"({"params":{"name":1,"name":2,"arguments":{"s":1,"s":2}}})").repeated_keys;
  // The pointer is checked first, as the next line goes through it.
  ASSERT_NE(first_repeated_within(keys, "/params/arguments"), nullptr);
  EXPECT_EQ(first_repeated_within(keys, "/params/arguments")->key, "s");
  EXPECT_EQ(first_repeated_within(keys, "/params")->key, "name");
  // A pointer matches by whole tokens, so /param does not cover /params even though it is a prefix
  // of its text.
  EXPECT_EQ(first_repeated_within(keys, "/param"), nullptr);
  // The empty pointer covers the whole message. The result points into the list passed in, so the
  // list has to outlive it.
  EXPECT_EQ(first_repeated_within(keys, ""), &keys.front());
}

TEST(JsonRpcIncoming, NumericIdsKeepTheirTextForTheReply) {
  struct Case {
    const char* text;
    std::optional<std::string> id_text;
    const char* reply;
  };
  // A long integer or a form such as 1e2 or -0.50 would change if it were written back from a
  // parsed number, so its text is kept. Only the id of the outermost object counts, even if its
  // key is spelled with an escape. String ids need no kept text and leave it unset.
  const Case cases[] = {
      {R"({"id":123456789012345678901234567890,"method":"ping"})", "123456789012345678901234567890",
       R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}})"},
      {R"( { "method" : "ping" , "id" : 1e2 } )", "1e2", R"({"jsonrpc":"2.0","id":1e2,"result":{}})"},
      {R"({"params":{"id":5},"id":-0.50})", "-0.50", R"({"jsonrpc":"2.0","id":-0.50,"result":{}})"},
      {R"({"p":"\"}","i\u0064":7})", "7", R"({"jsonrpc":"2.0","id":7,"result":{}})"},
      {R"({"id":"123"})", std::nullopt, R"({"jsonrpc":"2.0","id":"123","result":{}})"},
      {R"([1])", std::nullopt, R"({"jsonrpc":"2.0","id":null,"result":{}})"},
  };
  for (const Case& c : cases) {
    const Incoming incoming = parse_incoming(c.text);
    EXPECT_EQ(incoming.id_text, c.id_text) << c.text;
    // The kept text takes the place of the number in the reply; without it the id is written from
    // the JSON value.
    EXPECT_EQ(to_line(success_reply(id_of(incoming.value), Json::object()), incoming.id_text), c.reply) << c.text;
  }
  // A reply that does not carry the number (an unreadable id) is written as it is.
  EXPECT_EQ(to_line(error_reply(nullptr, kInvalidRequest, "x"), std::optional<std::string>("12")),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"x"}})");
}

// A file holding `bytes`, open for reading.
class InputFile {
 public:
  explicit InputFile(const std::string& bytes) {
    // mkstemp fills in the name in place, so it needs a writable array. The name is removed at
    // once, and the open descriptor keeps the file alive until the destructor closes it.
    char name[] = "/tmp/jsonrpc_lines_XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
    // Writing leaves the offset at the end of the file, hence the seek back to 0 afterwards;
    // without it a reader would find nothing.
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
  // The file is declared before the reader, so its descriptor stays open for as long as the reader
  // exists.
  InputFile file(bytes);
  LineReader reader(file.fd(), cap);
  std::vector<std::string> out;
  std::string line;
  for (;;) {
    const auto status = reader.next(line);
    // The end comes as a status of its own after the last line, so a final line without a newline
    // has already been stored by then.
    if (status == LineReader::Status::end) return out;
    if (status == LineReader::Status::failed) return {"failed"};
    // The dropped length belongs to the line just reported, so it is taken before the next call.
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
  // With a cap of 5, "12345" passes, also when a carriage return follows, while "123456" is
  // dropped and reported with its full length of 6. Empty lines are kept, but a newline at the
  // very end adds no further line. At the largest cap, cap + 1 would wrap round to 0, so a
  // comparison written that way would drop everything.
  const Case cases[] = {
      {"crlf_and_final_line_without_newline", "a\r\nb\n\nc", 10, Lines{"a", "b", "", "c"}},
      {"exactly_the_cap", "12345\n123456\n", 5, Lines{"12345", "<dropped 6>"}},
      {"carriage_return_not_counted", "12345\r\n", 5, Lines{"12345"}},
      {"long_line_in_the_middle", "a\n" + big + "\nb\n", 1000, Lines{"a", "<dropped 200000>", "b"}},
      {"long_final_line", "a\n" + big, 1000, Lines{"a", "<dropped 200000>"}},
      {"long_line_within_the_cap", big + "\nz", 300'000, Lines{big, "z"}},
      // The largest cap is no cap: a line longer than one read is still whole.
      {"largest_cap", big + "\n" + big, std::numeric_limits<std::size_t>::max(), Lines{big, big}},
      {"empty_input", "", 10, Lines{}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.input, c.cap), c.expected) << c.name;
}

TEST(LineWriter, WritesWholeLinesAndFailsWhenTheReaderHasGone) {
  // Without this, writing to a pipe whose reader has gone would end the process with SIGPIPE
  // before the exception could be seen.
  ignore_broken_pipe_signal();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineWriter writer(fds[1]);
  writer.write_line(R"({"id":1})");
  char buffer[32] = {};
  // Eight bytes of text and the newline make 9.
  ASSERT_EQ(::read(fds[0], buffer, sizeof buffer), 9);
  EXPECT_EQ(std::string(buffer, 9), "{\"id\":1}\n");
  ::close(fds[0]);
  EXPECT_THROW(writer.write_line("x"), std::system_error);
  ::close(fds[1]);
}

// A line within the cap that memory cannot hold fails the reader, which
// stays failed, rather than throwing and failing the same way at every try.
TEST(LineReader, ALineMemoryCannotHoldFailsTheReader) {
  // The sanitizers' allocators end the process when memory runs out, where
  // the plain one throws bad_alloc.
  if (test_support::kSanitized) GTEST_SKIP() << "the sanitizers' allocators abort instead of throwing";
  // The first line is 128 MiB long: below the reader's cap of 1 GiB, but more than the memory the
  // child will be left with.
  InputFile file(std::string(std::size_t{128} << 20, 'x') + "\nnext\n");
  // The memory limit is set in a child process, so the test program itself keeps its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    // The first number in statm is the size of the address space in pages.
    statm >> pages;
    // The limit is what is mapped already plus 32 MiB. The reader can start its work, but a buffer
    // for the 128 MiB line cannot be had.
    const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{32} << 20);
    const rlimit room{limit, limit};
    // A different exit code for each step tells the parent where the child stopped. _exit leaves
    // without running exit handlers or flushing output buffers copied from the parent.
    if (::setrlimit(RLIMIT_AS, &room) != 0) ::_exit(3);
    LineReader reader(file.fd(), std::size_t{1} << 30);
    std::string line;
    try {
      if (reader.next(line) != LineReader::Status::failed || reader.error() != "out of memory") ::_exit(4);
      // The second call must fail as well, rather than carry on with the line after the long one.
      if (reader.next(line) != LineReader::Status::failed) ::_exit(5);
    } catch (const std::bad_alloc&) {
      ::_exit(6);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code means something only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Descriptors left in non-blocking mode: a read or write that would block
// waits instead of failing, whether the peer is slow to write or to read.
TEST(LineIo, NonBlockingDescriptorsWaitInsteadOfFailing) {
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC | O_NONBLOCK), 0);
  std::thread late_writer([&] {
    // The delay lets the reader find the pipe empty first, which on a non-blocking descriptor is
    // an error of its own kind and not the end of input.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The b has no newline; it becomes a line once the writer closes its end.
    ASSERT_EQ(::write(input[1], "a\nb", 3), 3);
    ::close(input[1]);
  });
  LineReader reader(input[0], 100);
  std::string line;
  std::vector<std::string> lines;
  for (LineReader::Status status; (status = reader.next(line)) != LineReader::Status::end;) {
    if (status != LineReader::Status::line) {
      // A status other than a line is stored as text with the error, so the comparison below
      // prints the cause.
      lines.push_back("<status " + std::to_string(static_cast<int>(status)) + " " + reader.error() + ">");
      break;
    }
    lines.push_back(line);
  }
  late_writer.join();
  ::close(input[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b"}));

  int output[2];
  ASSERT_EQ(::pipe2(output, O_CLOEXEC | O_NONBLOCK), 0);
  const std::string big(1 << 20, 'x');  // far more than a pipe holds
  std::string collected;
  std::thread late_reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Only the reading end goes back to blocking mode, so that the loop below can simply wait. The
    // two ends have separate flags, and the writing end stays non-blocking, which is what is
    // tested.
    const int flags = ::fcntl(output[0], F_GETFL);
    ::fcntl(output[0], F_SETFL, flags & ~O_NONBLOCK);
    char buffer[4096];
    for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) > 0;)
      collected.append(buffer, static_cast<std::size_t>(n));
  });
  LineWriter writer(output[1]);
  // The pipe fills up while the reader sleeps, so the writer has to wait and continue from where
  // it stopped. Closing the writing end afterwards ends the reader's loop; joining before that
  // would wait forever.
  EXPECT_NO_THROW(writer.write_line(big));
  ::close(output[1]);
  late_reader.join();
  ::close(output[0]);
  // The extra byte is the newline.
  EXPECT_EQ(collected.size(), big.size() + 1);
}

// A line longer than the pipe holds goes out in several writes; lines that
// other threads write meanwhile come before or after it, never inside it.
TEST(LineWriter, ALongLineStaysWholeWhileOthersWrite) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string collected;
  // The pipe has to be drained while the lines are written, or the writers would block for good
  // once it was full.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) collected.append(buffer, static_cast<std::size_t>(n));
  });
  {
    LineWriter writer(fds[1]);
    std::string big(1 << 20, 'x');
    // This marks (1 << 20) / 4096 = 256 places, so the bytes are not all alike and a piece written
    // out of place can be noticed.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = 'y';
    // Both threads use the same writer, since it is the writer that keeps their lines apart.
    std::thread other([&] {
      for (int i = 0; i < 200; ++i) writer.write_line("small " + std::to_string(i));
    });
    writer.write_line(big);
    // An empty text is written as a lone newline and must arrive as an empty line.
    writer.write_line("");
    // The order matters: the other thread must be done before the descriptor is closed, and the
    // reader ends only after the close. Its join also makes it correct to read the collected text
    // here.
    other.join();
    ::close(fds[1]);
    reader.join();
    std::vector<std::string> lines;
    for (std::size_t begin = 0; begin < collected.size();) {
      const std::size_t end = collected.find('\n', begin);
      // Whatever is left at the end must still finish with a newline, or a line was cut short.
      ASSERT_NE(end, std::string::npos) << "the output ends inside a line";
      lines.push_back(collected.substr(begin, end - begin));
      begin = end + 1;
    }
    // 200 small lines, the long one and the empty one.
    ASSERT_EQ(lines.size(), 202u);
    int smalls = 0, bigs = 0, empties = 0;
    for (const std::string& line : lines) {
      if (line == big) {
        ++bigs;
      } else if (line.empty()) {
        ++empties;
      } else {
        // A piece of a broken long line equals neither the long line nor an empty one, so it ends
        // up here and fails for not starting with "small ".
        EXPECT_EQ(line.rfind("small ", 0), 0u) << line.substr(0, 40);
        ++smalls;
      }
    }
    EXPECT_EQ(bigs, 1);
    EXPECT_EQ(empties, 1);
    EXPECT_EQ(smalls, 200);
  }
  ::close(fds[0]);
}

}  // namespace

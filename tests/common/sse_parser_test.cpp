#include "common/http/sse_parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using quenlor::http::SseEvent;
using quenlor::http::SseParser;

struct Ev {
  std::string type;
  std::string data;
  std::string id;
  std::optional<std::int64_t> retry_ms;
  bool operator==(const Ev&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << "{" << e.type << ", \"" << e.data << "\", id " << e.id << "}";
  }
};

struct SseCase {
  const char* name;
  std::string stream;
  std::vector<Ev> events;
  friend void PrintTo(const SseCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<Ev> parse_in_pieces(const std::string& stream, const std::vector<std::size_t>& cuts) {
  std::vector<Ev> got;
  SseParser parser([&](const SseEvent& e) {
    got.push_back({e.type, e.data, e.id, e.retry_ms});
    return true;
  });
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    parser.feed(std::string_view(stream).substr(from, cut - from));
    from = cut;
  }
  parser.feed(std::string_view(stream).substr(from));
  EXPECT_EQ(parser.status(), SseParser::Status::more);
  return got;
}

class SseStream : public ::testing::TestWithParam<SseCase> {};

// Every case is fed whole, cut in two at every position, and byte by byte:
// network chunks split lines, CRLF pairs and the byte-order mark anywhere.
TEST_P(SseStream, GivesTheSameEventsHoweverTheBytesAreSplit) {
  const SseCase& c = GetParam();
  EXPECT_EQ(parse_in_pieces(c.stream, {}), c.events) << "whole";
  for (std::size_t cut = 1; cut < c.stream.size(); ++cut) {
    EXPECT_EQ(parse_in_pieces(c.stream, {cut}), c.events) << "cut at " << cut;
  }
  std::vector<std::size_t> every;
  for (std::size_t i = 1; i < c.stream.size(); ++i) every.push_back(i);
  EXPECT_EQ(parse_in_pieces(c.stream, every), c.events) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SseStream,
    ::testing::Values(
        SseCase{"single", "data: hello\n\n", {{"message", "hello", "", {}}}},
        SseCase{"multi_line_data", "data: a\ndata: b\n\n", {{"message", "a\nb", "", {}}}},
        SseCase{"crlf", "event: tick\r\ndata: 1\r\n\r\n", {{"tick", "1", "", {}}}},
        SseCase{"cr_only", "data: x\r\rdata: y\r\r", {{"message", "x", "", {}}, {"message", "y", "", {}}}},
        SseCase{"comments", ": keep-alive\n\n:another\ndata: z\n\n", {{"message", "z", "", {}}}},
        SseCase{"one_blank_after_colon_removed", "data:v\n\ndata:  w\n\n",
                {{"message", "v", "", {}}, {"message", " w", "", {}}}},
        SseCase{"field_without_colon", "data\n\n", {{"message", "", "", {}}}},
        SseCase{"empty_data_lines", "data\ndata\n\n", {{"message", "\n", "", {}}}},
        SseCase{"id_persists", "id: 7\ndata: a\n\ndata: b\n\n", {{"message", "a", "7", {}}, {"message", "b", "7", {}}}},
        SseCase{"id_with_nul_ignored", std::string("id: 1\ndata: a\n\nid: x\0y\ndata: b\n\n", 32),
                {{"message", "a", "1", {}}, {"message", "b", "1", {}}}},
        SseCase{"type_resets", "event: x\ndata: 1\n\ndata: 2\n\n", {{"x", "1", "", {}}, {"message", "2", "", {}}}},
        SseCase{"event_without_data_dropped", "event: x\n\ndata: 2\n\n", {{"message", "2", "", {}}}},
        SseCase{"unfinished_event_dropped", "data: a\n\ndata: b", {{"message", "a", "", {}}}},
        SseCase{"bom", "\xEF\xBB\xBF" "data: a\n\n", {{"message", "a", "", {}}}},
        SseCase{"retry", "retry: 1500\ndata: a\n\nretry: x1\ndata: b\n\n",
                {{"message", "a", "", 1500}, {"message", "b", "", 1500}}},
        SseCase{"unknown_field", "foo: bar\ndata: a\n\n", {{"message", "a", "", {}}}},
        SseCase{"colon_in_value", "data: a: b\n\n", {{"message", "a: b", "", {}}}},
        SseCase{"nothing", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SseParser, StopsWhenTheCallbackSaysSo) {
  int seen = 0;
  SseParser parser([&](const SseEvent&) { return ++seen < 1; });
  EXPECT_EQ(parser.feed("data: a\n\ndata: b\n\n"), SseParser::Status::stopped);
  EXPECT_EQ(parser.feed("data: c\n\n"), SseParser::Status::stopped);
  EXPECT_EQ(seen, 1);
}

TEST(SseParser, RefusesEventsAndLinesOverTheBound) {
  int seen = 0;
  const auto count = [&](const SseEvent&) {
    ++seen;
    return true;
  };
  {
    SseParser parser(count, 16);
    EXPECT_EQ(parser.feed("data: 0123456789\ndata: 0123456789\n\n"), SseParser::Status::too_large);
  }
  {
    // A line that never ends, arriving in small pieces.
    SseParser parser(count, 16);
    EXPECT_EQ(parser.feed("data: 01234"), SseParser::Status::more);
    EXPECT_EQ(parser.feed("56789"), SseParser::Status::more);
    EXPECT_EQ(parser.feed("abcdef"), SseParser::Status::too_large);
  }
  {
    SseParser parser(count, 16);
    EXPECT_EQ(parser.feed("data: 0123456789\n\n"), SseParser::Status::more);
  }
  EXPECT_EQ(seen, 1);
}

}  // namespace

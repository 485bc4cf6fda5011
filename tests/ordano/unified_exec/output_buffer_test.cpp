#include "ordano/exec/unified/output_buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ordano/common/truncate_text.h"

namespace {

using ordano::CommandTranscript;
using ordano::kUnifiedExecOutputMaxBytes;
using ordano::OutputBufferState;
using ordano::split_valid_utf8_prefix;

// A chunk whose bytes say where they came from: byte i of chunk `tag` is
// tag + i % 7, so a cut in the wrong place shows.
std::string marked(std::size_t size, char tag) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(tag + i % 7);
  return s;
}

struct PushCase {
  const char* name;
  std::vector<std::size_t> sizes;
  std::vector<std::size_t> kept;  // sizes of the chunks left, oldest first
};

TEST(OutputBuffer, KeepsTheLastMebibyteByteExactly) {
  const PushCase cases[] = {
      {"two of 600,000", {600'000, 600'000}, {448'576, 600'000}},
      {"one of 2,000,000", {2'000'000}, {1'048'576}},
      {"exactly the cap", {524'288, 524'288}, {524'288, 524'288}},
      {"excess equal to the front chunk", {1000, 1'048'576}, {1'048'576}},
      {"several whole chunks dropped", {300'000, 300'000, 300'000, 600'000}, {148'576, 300'000, 600'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputBufferState buffer;
    std::string all;
    char tag = 'a';
    for (const auto size : c.sizes) {
      const std::string chunk = marked(size, tag++);
      all += chunk;
      buffer.push_chunk(chunk);
      EXPECT_LE(buffer.buffered_bytes, kUnifiedExecOutputMaxBytes);
    }
    std::vector<std::size_t> kept;
    for (const auto& chunk : buffer.chunks) kept.push_back(chunk.size());
    EXPECT_EQ(kept, c.kept);
    const std::string snapshot = buffer.snapshot();
    EXPECT_EQ(snapshot.size(), buffer.buffered_bytes);
    EXPECT_EQ(snapshot, all.substr(all.size() - std::min(all.size(), kUnifiedExecOutputMaxBytes)));
  }
}

TEST(CollectedOutput, KeepsTheFirstAndLastMebibyteAndCountsWhatLiesBetween) {
  const std::size_t cap = ordano::CollectedOutput::kKeptBytes;
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {"small", {10, 20}},
      {"exactly both halves", {cap, cap}},
      {"one byte over", {cap, cap, 1}},
      {"one huge chunk", {5 * cap + 3}},
      {"many chunks", std::vector<std::size_t>(40, 100'003)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ordano::CollectedOutput collected;
    std::string all;
    char tag = 'a';
    for (const auto size : c.sizes) {
      std::string chunk = marked(size, tag++);
      for (std::size_t i = 0; i < chunk.size(); i += 1000) chunk[i] = '\n';
      all += chunk;
      collected.append(chunk);
    }
    const std::size_t head = std::min(all.size(), cap);
    const std::size_t tail = std::min(all.size() - head, cap);
    const std::size_t omitted = all.size() - head - tail;
    EXPECT_EQ(collected.head(), all.substr(0, head));
    EXPECT_EQ(collected.tail(), all.substr(all.size() - tail));
    EXPECT_EQ(collected.bytes(), all.substr(0, head) + all.substr(all.size() - tail));
    EXPECT_EQ(collected.omitted_bytes(), omitted);
    EXPECT_EQ(collected.omitted_line_feeds(),
              static_cast<std::uint64_t>(std::count(all.begin() + head, all.begin() + head + omitted, '\n')));
  }
}

TEST(OutputBuffer, DrainingEmptiesItAndKeepsTheOrder) {
  OutputBufferState buffer;
  buffer.push_chunk("ab");
  buffer.push_chunk("cd");
  EXPECT_EQ(buffer.snapshot(), "abcd");
  EXPECT_EQ(buffer.chunks.size(), 2u);  // a snapshot takes nothing
  std::string out = "x";
  buffer.drain_into(out);
  EXPECT_EQ(out, "xabcd");
  EXPECT_TRUE(buffer.chunks.empty());
  EXPECT_EQ(buffer.buffered_bytes, 0u);
}

// Every delta split_valid_utf8_prefix gives for `pending`, in order.
std::vector<std::string> deltas(std::string pending) {
  std::vector<std::string> out;
  while (auto d = split_valid_utf8_prefix(pending)) out.push_back(*d);
  return out;
}

TEST(SplitValidUtf8Prefix, CutsAtCharacterBoundariesAndAlwaysAdvances) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* name;
    std::string pending;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"nothing pending", "", {}},
      {"valid text whole", "hi " + euro, {"hi " + euro}},
      {"ends in two bytes of three", "abc\xE2\x82", {"abc", "\xE2", "\x82"}},
      {"starts with the third byte", "\xAC" "defghij", {"\xAC", "defghij"}},
      {"a lone invalid byte", "\xFF", {"\xFF"}},
      {"fourth of ten invalid", "abc\xFF" "defghi", {"a", "b", "c", "\xFF", "defghi"}},
      {"incomplete tail longer than five", "abc\xF0\x9F\x98", {"abc", "\xF0", "\x9F", "\x98"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deltas(c.pending), c.expected);
  }
}

TEST(SplitValidUtf8Prefix, ACharacterSplitOverTwoChunksArrivesAsItsBytes) {
  // As the streaming task sees it: the rest of the first chunk is emitted
  // before the second arrives.
  std::string pending = "x\xE2\x82";
  std::string seen;
  while (auto d = split_valid_utf8_prefix(pending)) seen += *d;
  pending += "\xAC" "y";
  std::vector<std::string> second;
  while (auto d = split_valid_utf8_prefix(pending)) second.push_back(*d);
  EXPECT_EQ(seen, "x\xE2\x82");
  EXPECT_EQ(second, (std::vector<std::string>{"\xAC", "y"}));
}

TEST(CommandTranscript, KeepsExactlyTheLastMebibyte) {
  CommandTranscript transcript;
  std::string all;
  for (int i = 0; i < 300; ++i) {
    const std::string chunk = marked(8192 + static_cast<std::size_t>(i), static_cast<char>('a' + i % 20));
    all += chunk;
    transcript.append(chunk);
    ASSERT_LE(transcript.size(), kUnifiedExecOutputMaxBytes);
  }
  EXPECT_EQ(transcript.bytes(), all.substr(all.size() - kUnifiedExecOutputMaxBytes));
  transcript.append(marked(2'000'000, 'q'));
  EXPECT_EQ(transcript.bytes(), marked(2'000'000, 'q').substr(2'000'000 - kUnifiedExecOutputMaxBytes));
}

TEST(ChunkId, IsSixLowercaseHexDigits) {
  for (int i = 0; i < 50; ++i) EXPECT_THAT(ordano::generate_chunk_id(), ::testing::MatchesRegex("[0-9a-f]{6}"));
}

TEST(TruncateText, KeepsHeadAndTailAroundTheMarker) {
  using ordano::TruncationPolicy;
  struct Case {
    const char* name;
    std::string text;
    TruncationPolicy policy;
    std::string expected;
  };
  const std::string ten = "0123456789";
  const Case cases[] = {
      {"fits", ten, TruncationPolicy::bytes(10), ten},
      {"bytes", ten, TruncationPolicy::bytes(4), "01…6 chars truncated…89"},
      {"tokens", std::string(20, 'a') + std::string(20, 'b'), TruncationPolicy::tokens(2),
       "aaaa…8 tokens truncated…bbbb"},
      {"zero budget", ten, TruncationPolicy::bytes(0), "…10 chars truncated…"},
      // The head stops before the two-byte é rather than inside it.
      {"character boundaries", "a\xC3\xA9" "bcdef\xC3\xA9", TruncationPolicy::bytes(4), "a…6 chars truncated…\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ordano::truncate_text(c.text, c.policy), c.expected);
  }
}

TEST(TruncateText, TheFormattedFormCountsLinesWhenItCuts) {
  using ordano::TruncationPolicy;
  EXPECT_EQ(ordano::formatted_truncate_text("a\nb\n", TruncationPolicy::tokens(1)), "a\nb\n");
  EXPECT_EQ(ordano::formatted_truncate_text("one\ntwo\nthree", TruncationPolicy::bytes(6)),
            "Total output lines: 3\n\none…7 chars truncated…ree");
  EXPECT_EQ(ordano::count_lines(""), 0u);
  EXPECT_EQ(ordano::count_lines("x\n"), 1u);
  EXPECT_EQ(ordano::count_lines("x\ny"), 2u);
}

}  // namespace

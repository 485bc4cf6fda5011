// A terminal session's output path: chunks through the 1 MiB session buffer
// and drained as a collecting call drains them, beside a plain deque push
// and pop; and the cutting of deltas at UTF-8 boundaries, beside a plain
// validation of each chunk.
#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <vector>

#include "common/codec/utf8.h"
#include "ordano/exec/unified/output_buffer.h"
#include "side_by_side.h"

namespace {

constexpr std::size_t kChunk = 8192;
constexpr std::size_t kBufferTotal = std::size_t{1} << 30;  // 1 GiB
constexpr std::size_t kTextTotal = std::size_t{64} << 20;   // 64 MiB
constexpr std::size_t kDrainEvery = 16;                      // chunks between two collections

std::string chunk_of(std::size_t i) {
  std::string c(kChunk, '\0');
  for (std::size_t k = 0; k < kChunk; ++k) c[k] = static_cast<char>('a' + (i + k) % 26);
  return c;
}

std::size_t through_buffer() {
  const std::string chunk = chunk_of(1);
  ordano::OutputBufferState buffer;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < kBufferTotal / kChunk; ++i) {
    buffer.push_chunk(chunk);
    if (i % kDrainEvery == kDrainEvery - 1) {
      for (const auto& c : buffer.drain()) seen += c.size();
    }
  }
  return seen;
}

std::size_t through_deque() {
  const std::string chunk = chunk_of(1);
  std::deque<std::string> queue;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < kBufferTotal / kChunk; ++i) {
    queue.push_back(chunk);
    if (i % kDrainEvery == kDrainEvery - 1) {
      while (!queue.empty()) {
        seen += queue.front().size();
        queue.pop_front();
      }
    }
  }
  return seen;
}

// Mixed text (ASCII with two-, three- and four-byte characters) cut into
// 8 KiB chunks wherever the cut falls, so characters straddle chunks.
const std::vector<std::string>& mixed_chunks() {
  static const std::vector<std::string> chunks = [] {
    const std::string pieces[] = {"plain ascii text, ", "caf\xC3\xA9 ", "\xE2\x82\xAC" "42 ", "\xF0\x9F\x98\x80 ",
                                  "line\n"};
    std::string text;
    text.reserve(kTextTotal + 64);
    for (std::size_t i = 0; text.size() < kTextTotal; ++i) text += pieces[(i * 7) % 5];
    text.resize(kTextTotal);
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size(); at += kChunk) out.push_back(text.substr(at, kChunk));
    return out;
  }();
  return chunks;
}

std::size_t split_deltas() {
  std::size_t emitted = 0;
  std::string pending;
  for (const auto& chunk : mixed_chunks()) {
    pending += chunk;
    while (auto delta = ordano::split_valid_utf8_prefix(pending)) emitted += delta->size();
  }
  return emitted;
}

std::size_t validate_chunks() {
  std::size_t valid = 0;
  for (const auto& chunk : mixed_chunks()) valid += quenlor::codec::is_valid_utf8(chunk) ? chunk.size() : 1;
  return valid;
}

void BM_SessionBufferOverDeque(benchmark::State& state) {
  ordano_bench::time_side_by_side(state, {{"", through_buffer, through_deque}});
}

void BM_DeltaSplitOverValidation(benchmark::State& state) {
  mixed_chunks();
  ordano_bench::time_side_by_side(state, {{"", split_deltas, validate_chunks}});
}

}  // namespace

BENCHMARK(BM_SessionBufferOverDeque)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_DeltaSplitOverValidation)->Unit(benchmark::kMillisecond)->Iterations(20);

#include "ordano/exec/unified/output_buffer.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "common/codec/utf8.h"

namespace ordano {

void OutputBufferState::push_chunk(std::string chunk) {
  const std::size_t n = chunk.size();
  buffered_bytes = n > SIZE_MAX - buffered_bytes ? SIZE_MAX : buffered_bytes + n;
  chunks.push_back(std::move(chunk));
  if (buffered_bytes <= kUnifiedExecOutputMaxBytes) return;
  std::size_t excess = buffered_bytes - kUnifiedExecOutputMaxBytes;
  while (excess > 0 && !chunks.empty()) {
    std::string& front = chunks.front();
    const std::size_t len = front.size();
    if (excess >= len) {
      buffered_bytes = buffered_bytes >= len ? buffered_bytes - len : 0;
      excess -= len;
      chunks.pop_front();
    } else {
      front.erase(0, excess);
      buffered_bytes = buffered_bytes >= excess ? buffered_bytes - excess : 0;
      break;
    }
  }
}

std::vector<std::string> OutputBufferState::drain() {
  std::vector<std::string> out(std::make_move_iterator(chunks.begin()), std::make_move_iterator(chunks.end()));
  chunks.clear();
  buffered_bytes = 0;
  return out;
}

void OutputBufferState::drain_into(std::string& out) {
  for (auto& c : chunks) out.append(c);
  chunks.clear();
  buffered_bytes = 0;
}

std::string OutputBufferState::snapshot() const {
  std::string out;
  out.reserve(buffered_bytes);
  for (const auto& c : chunks) out.append(c);
  return out;
}

void CommandTranscript::append(std::string_view bytes) {
  if (bytes.size() >= kUnifiedExecOutputMaxBytes) {
    data_.assign(bytes.substr(bytes.size() - kUnifiedExecOutputMaxBytes));
    start_ = 0;
    return;
  }
  data_.append(bytes);
  if (size() > kUnifiedExecOutputMaxBytes) start_ = data_.size() - kUnifiedExecOutputMaxBytes;
  if (start_ > kUnifiedExecOutputMaxBytes) {
    data_.erase(0, start_);
    start_ = 0;
  }
}

std::string CommandTranscript::bytes() const { return data_.substr(start_); }

void CollectedOutput::append(std::string_view bytes) {
  if (head_.size() < kKeptBytes) {
    const std::size_t n = std::min(bytes.size(), kKeptBytes - head_.size());
    head_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  if (bytes.empty()) return;
  tail_.append(bytes);
  const std::size_t kept = tail_.size() - tail_start_;
  if (kept > kKeptBytes) {
    const std::size_t drop = kept - kKeptBytes;
    omitted_bytes_ += drop;
    omitted_line_feeds_ +=
        static_cast<std::uint64_t>(std::count(tail_.begin() + static_cast<std::ptrdiff_t>(tail_start_),
                                              tail_.begin() + static_cast<std::ptrdiff_t>(tail_start_ + drop), '\n'));
    tail_start_ += drop;
  }
  if (tail_start_ > kKeptBytes) {
    tail_.erase(0, tail_start_);
    tail_start_ = 0;
  }
}

std::string CollectedOutput::bytes() const {
  std::string out;
  out.reserve(head_.size() + tail().size());
  out += head_;
  out += tail();
  return out;
}

std::size_t utf8_valid_prefix_length(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const begin = p;
  const auto* const end = p + bytes.size();
  while (p < end) {
    // Eight ASCII bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t len = quenlor::codec::utf8_sequence_length(p, end);
    if (len == 0) break;
    p += len;
  }
  return static_cast<std::size_t>(p - begin);
}

std::optional<std::string> split_valid_utf8_prefix(std::string& pending) {
  const std::size_t n = pending.size();
  if (n == 0) return std::nullopt;
  const std::size_t valid = utf8_valid_prefix_length(pending);
  if (valid == n) return std::exchange(pending, std::string());
  // The prefixes of n, n-1, ... n-5 bytes: valid exactly when they end at a
  // character boundary inside the valid part.
  for (std::size_t cut = 0; cut <= 5 && cut < n; ++cut) {
    const std::size_t k = n - cut;
    if (k > valid) continue;
    const bool boundary = k == valid || (static_cast<unsigned char>(pending[k]) & 0xC0) != 0x80;
    if (!boundary) continue;
    std::string prefix = pending.substr(0, k);
    pending.erase(0, k);
    return prefix;
  }
  std::string first(1, pending.front());
  pending.erase(0, 1);
  return first;
}

std::string generate_chunk_id() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<int> digit(0, 15);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(6, '0');
  for (char& c : id) c = kHex[digit(generator)];
  return id;
}

}  // namespace ordano

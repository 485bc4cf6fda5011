/*
 * Splits chunks at newlines and carries an unfinished line over in partial_. Once that line
 * outgrows the cap its bytes are only counted in skipped_, until a newline or finish() reports the
 * total. finish() also resets the state, so the framer can start on another stream.
 */
#include "ordano/mcp/line_framer.h"

#include <cstring>

namespace ordano {

void McpLineFramer::emit(std::string_view line, const std::function<void(std::string_view)>& on_line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  on_line(line);
}

void McpLineFramer::feed(std::string_view chunk, const std::function<void(std::string_view)>& on_line,
                         const std::function<void(std::size_t)>& on_oversized) {
  while (!chunk.empty()) {
    const void* found = std::memchr(chunk.data(), '\n', chunk.size());
    if (found == nullptr) {
      // The extra byte leaves room for a '\r' that may turn out to end the line: with a cap of 4,
      // "abcd\r" is kept, and a following "\n" makes it a valid line of 4.
      if (skipping_ || partial_.size() + chunk.size() > max_ + 1) {
        skipped_ += partial_.size() + chunk.size();
        partial_.clear();
        skipping_ = true;
      } else {
        partial_.append(chunk);
      }
      return;
    }
    const std::size_t at = static_cast<const char*>(found) - chunk.data();
    const std::string_view head = chunk.substr(0, at);
    chunk.remove_prefix(at + 1);
    if (skipping_) {
      on_oversized(skipped_ + head.size());
      skipping_ = false;
      skipped_ = 0;
      continue;
    }
    std::size_t length = partial_.size() + head.size();
    // When the chunk starts with the newline, the '\r' is the last byte of partial_, which cannot
    // be empty here because length is above 0.
    if (length > 0 && (head.empty() ? partial_.back() : head.back()) == '\r') --length;
    if (length > max_) {
      on_oversized(partial_.size() + head.size());
      partial_.clear();
      continue;
    }
    if (partial_.empty()) {
      emit(head, on_line);
    } else {
      partial_.append(head);
      emit(partial_, on_line);
      partial_.clear();
    }
  }
}

void McpLineFramer::finish(const std::function<void(std::string_view)>& on_line,
                           const std::function<void(std::size_t)>& on_oversized) {
  if (skipping_) {
    on_oversized(skipped_);
  } else if (!partial_.empty()) {
    if (partial_.size() > max_) {
      on_oversized(partial_.size());
    } else {
      emit(partial_, on_line);
    }
  }
  partial_.clear();
  skipping_ = false;
  skipped_ = 0;
}

}  // namespace ordano

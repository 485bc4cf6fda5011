#pragma once
// McpLineFramer: cuts a byte stream from a stdio server into messages, one
// per line ("\n", a "\r" before it dropped; blank lines skipped). A line
// longer than the cap is dropped whole without being kept (reported through
// `oversized` with its length), so a server cannot make the client hold more
// than the cap. Chunks may split anywhere.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ordano {

class McpLineFramer {
 public:
  explicit McpLineFramer(std::size_t max_line_bytes) : max_(max_line_bytes) {}

  // Calls `on_line` for every complete line in `chunk` (the view lives for
  // the call), `on_oversized` for every dropped one.
  void feed(std::string_view chunk, const std::function<void(std::string_view)>& on_line,
            const std::function<void(std::size_t)>& on_oversized);
  // End of stream: a last line without "\n" counts as a line.
  void finish(const std::function<void(std::string_view)>& on_line,
              const std::function<void(std::size_t)>& on_oversized);

 private:
  void emit(std::string_view line, const std::function<void(std::string_view)>& on_line);

  std::size_t max_;
  std::string partial_;
  bool skipping_ = false;
  std::size_t skipped_ = 0;
};

}  // namespace ordano

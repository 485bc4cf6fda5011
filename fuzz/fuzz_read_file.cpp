// A file's bytes as read_file reads them: in slice mode and in indentation
// mode with settings taken from the first bytes. Every answer line is
// "L<number>: " and at most 500 bytes of valid UTF-8, line numbers rise,
// and no more lines than the limit come back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/codec/utf8.h"
#include "ordano/tools/handlers/read_file_handler.h"

namespace {

std::uint64_t check_lines(const ordano::ReadFileLines& lines, std::uint64_t limit) {
  if (std::holds_alternative<std::string>(lines)) return 0;
  const auto& shown = std::get<std::vector<std::string>>(lines);
  if (shown.size() > limit) std::abort();
  std::uint64_t previous = 0;
  for (const auto& line : shown) {
    if (!line.starts_with("L")) std::abort();
    const auto colon = line.find(": ");
    if (colon == std::string::npos) std::abort();
    const std::uint64_t number = std::stoull(line.substr(1, colon - 1));
    if (number <= previous) std::abort();
    previous = number;
    const std::string_view text = std::string_view(line).substr(colon + 2);
    if (text.size() > ordano::kMaxShownLineBytes || !quenlor::codec::is_valid_utf8(text)) std::abort();
  }
  return shown.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static const int fd = ::memfd_create("read-file", 0);
  if (fd < 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 4, size - 4);
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, body.data(), body.size(), 0) != static_cast<ssize_t>(body.size())) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  const std::uint64_t offset = data[0] % 16 + 1;
  const std::uint64_t limit = data[1] % 32 + 1;
  check_lines(ordano::slice::read(path, offset, limit), limit);

  ordano::IndentationArgs options;
  options.anchor_line = data[2] % 16 + 1;
  options.max_levels = data[3] & 3;
  options.include_siblings = (data[3] & 4) != 0;
  options.include_header = (data[3] & 8) != 0;
  if (data[3] & 16) options.max_lines = data[3] >> 5 | 1;
  check_lines(ordano::indentation::read_block(path, offset, limit, options), limit);
  return 0;
}

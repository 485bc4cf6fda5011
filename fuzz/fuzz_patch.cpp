// Patch text as the patch tool reads it: any bytes parse or fail without
// faulting; a parsed patch's own text (without carriage returns) parses again to the same hunks; every
// update's chunks applied to text made of their own old lines either fail
// with a message or give text ending in a line break; the unified diff of
// the two texts never faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ordano/patch/line_diff.h"
#include "ordano/patch/patch_apply.h"
#include "ordano/patch/patch_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = ordano::parse_patch(text);
  const auto* args = std::get_if<ordano::ApplyPatchArgs>(&parsed);
  if (args == nullptr) return 0;
  // (A line ending in two carriage returns loses one each time it is read.)
  if (text.find('\r') == std::string_view::npos) {
    const auto again = ordano::parse_patch(args->patch_text);
    const auto* second = std::get_if<ordano::ApplyPatchArgs>(&again);
    if (second == nullptr || second->hunks != args->hunks) std::abort();
  }
  for (const auto& hunk : args->hunks) {
    const auto* update = std::get_if<ordano::UpdateFileHunk>(&hunk);
    if (update == nullptr) continue;
    std::string old_text;
    for (const auto& chunk : update->chunks) {
      if (chunk.change_context) old_text += *chunk.change_context + "\n";
      for (const auto& line : chunk.before_lines) old_text += line + "\n";
    }
    const auto applied = ordano::apply_chunks_to_text(old_text, "f", update->chunks);
    if (const auto* error = std::get_if<ordano::ApplyPatchError>(&applied)) {
      if (error->display().empty()) std::abort();
      continue;
    }
    const auto& new_text = std::get<std::string>(applied);
    if (!new_text.empty() && new_text.back() != '\n') std::abort();
    (void)ordano::unified_diff(old_text, new_text, 1);
  }
  return 0;
}

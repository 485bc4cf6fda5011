#pragma once
// EvolveBlockScript: a formula script whose regions the model may change are
// marked by EVOLVE-BLOCK comment lines, the content the evolution controller
// works on (traits::Evolvable).
//
//   # === EVOLVE-BLOCK: entry_rules ===
//   buy = cross(fast, slow)
//   # === END EVOLVE-BLOCK ===
//
// Marker rules (one linear scan, equal to the expression
// (?ms)(^[ \t]*(#|//)\s*===\s*EVOLVE-BLOCK:\s*(?P<name>\w+).*?$)\n(?P<body>.*?)(^[ \t]*(#|//)\s*===\s*END\s*EVOLVE-BLOCK.*?$)):
//   - a start-marker line begins, after spaces or tabs, with "#" or "//",
//     then "===", "EVOLVE-BLOCK:" and the name (one or more word
//     characters: Unicode letters, marks, decimal digits, connector
//     punctuation, joiners), white space allowed between them (line breaks
//     too); the rest of its line is ignored and it must end with a line feed;
//   - the body runs to the first end-marker line ("#" or "//", "===",
//     "END", "EVOLVE-BLOCK"; white space between them allowed); it holds
//     the line feed of its last line and is empty when the end marker
//     follows at once;
//   - blocks do not nest or overlap: a start marker before the end marker
//     belongs to the body; a start marker without a later end marker opens
//     no block; two blocks may share a name.
//
// Errors are values: apply_patch gives a PatchError ("full rewrite was
// empty", EmptyPatch, "no EVOLVE-BLOCKs found in content",
// BlockNotFound(name)) and leaves the script unchanged; validate gives
// ValidationError Invalid("content was empty") for a blank script.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesko/evolution/error.h"
#include "vesko/evolution/traits.h"

namespace vesko::evolution::content::evolve_block_script {

// A block with the byte offsets of its whole marked region (the first byte
// of the start-marker line to the end of the end-marker line, its line feed
// not included) and of its body (equal to block.start and block.end).
struct BlockWithSpans {
  traits::EvolvableBlock block;
  std::size_t region_start = 0;
  std::size_t region_end = 0;
  std::size_t body_start = 0;
  std::size_t body_end = 0;

  bool operator==(const BlockWithSpans&) const = default;
};

// The marked blocks of `script` in script order. Never fails.
std::vector<BlockWithSpans> extract_blocks_with_spans(std::string_view script);

class EvolveBlockScript {
 public:
  EvolveBlockScript() = default;
  explicit EvolveBlockScript(std::string text) : text_(std::move(text)) {}

  const std::string& text() const noexcept { return text_; }

  // A full rewrite replaces the whole text (as given, not trimmed); else each
  // block named in the patch gets the new body, re-indented to the
  // indentation of the first non-blank line of its old body and ending with
  // one line feed. Everything outside the replaced bodies stays byte for
  // byte. A failing call changes nothing.
  std::optional<error::PatchError> apply_patch(const traits::ContentPatch& patch);
  std::vector<traits::EvolvableBlock> evolvable_blocks() const;
  // "block_count" and "line_count" (lines as text::split_lines counts them).
  traits::FeatureMap extract_features() const;
  std::optional<error::ValidationError> validate() const;

  bool operator==(const EvolveBlockScript&) const = default;

  // The record codec's wire form: the script text.
  using wire_type = std::string;
  const std::string& to_wire() const { return text_; }
  static EvolveBlockScript from_wire(std::string&& text) { return EvolveBlockScript(std::move(text)); }

 private:
  std::string text_;
};

// The body that replaces an old one: `replacement` without trailing white
// space, each non-blank line prefixed with the indentation of the first
// non-blank line of `old_body`, blank lines kept bare, ending with exactly
// one line feed.
std::string reindent(std::string_view old_body, std::string_view replacement);

}  // namespace vesko::evolution::content::evolve_block_script

namespace vesko::evolution::content {
using evolve_block_script::EvolveBlockScript;
}  // namespace vesko::evolution::content

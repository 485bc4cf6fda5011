#include "vesko/evolution/content/evolve_block_script.h"

#include <unicode/uchar.h>

#include <utility>

#include "ordano/common/unicode_text.h"
#include "vesko/evolution/text.h"

namespace vesko::evolution::content::evolve_block_script {
namespace {

constexpr std::size_t kNoMatch = std::string_view::npos;

// A word character of the marker names: Alphabetic, a mark, a decimal
// digit, connector punctuation or a joiner.
bool is_word(char32_t c) noexcept {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  const auto cp = static_cast<UChar32>(c);
  if ((U_GET_GC_MASK(cp) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0) return true;
  return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_hasBinaryProperty(cp, UCHAR_JOIN_CONTROL);
}

// Past a run of white space (line breaks included) from `at`.
std::size_t skip_white_space(std::string_view s, std::size_t at) noexcept {
  while (at < s.size()) {
    std::size_t next = at;
    if (!ordano::is_unicode_white_space(ordano::next_code_point(s, next))) break;
    at = next;
  }
  return at;
}

// Past `literal` at `at`, or kNoMatch.
std::size_t expect(std::string_view s, std::size_t at, std::string_view literal) noexcept {
  if (at == kNoMatch || s.substr(at).substr(0, literal.size()) != literal) return kNoMatch;
  return at + literal.size();
}

// Past the spaces or tabs and the comment introducer that open a marker
// line at `at`, then the optional white space and "===" after it.
std::size_t marker_opening(std::string_view s, std::size_t at) noexcept {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  if (at < s.size() && s[at] == '#') {
    ++at;
  } else if (s.substr(at).starts_with("//")) {
    at += 2;
  } else {
    return kNoMatch;
  }
  return expect(s, skip_white_space(s, at), "===");
}

struct StartMarker {
  std::string_view name;
  std::size_t body_start;
};

// A start marker at the line start `at`: its name and where the body begins
// (after the line feed that ends the marker line).
std::optional<StartMarker> start_marker(std::string_view s, std::size_t at) {
  at = marker_opening(s, at);
  if (at == kNoMatch) return std::nullopt;
  at = expect(s, skip_white_space(s, at), "EVOLVE-BLOCK:");
  if (at == kNoMatch) return std::nullopt;
  at = skip_white_space(s, at);
  const std::size_t name_start = at;
  while (at < s.size()) {
    std::size_t next = at;
    if (!is_word(ordano::next_code_point(s, next))) break;
    at = next;
  }
  if (at == name_start) return std::nullopt;
  const std::size_t feed = s.find('\n', at);
  if (feed == std::string_view::npos) return std::nullopt;
  return StartMarker{s.substr(name_start, at - name_start), feed + 1};
}

// An end marker at the line start `at`: the end of its line, or kNoMatch.
std::size_t end_marker(std::string_view s, std::size_t at) noexcept {
  at = marker_opening(s, at);
  if (at == kNoMatch) return kNoMatch;
  at = expect(s, skip_white_space(s, at), "END");
  if (at == kNoMatch) return kNoMatch;
  at = expect(s, skip_white_space(s, at), "EVOLVE-BLOCK");
  if (at == kNoMatch) return kNoMatch;
  const std::size_t feed = s.find('\n', at);
  return feed == std::string_view::npos ? s.size() : feed;
}

// The start of the line after the one holding `at`, or kNoMatch.
std::size_t next_line_start(std::string_view s, std::size_t at) noexcept {
  const std::size_t feed = s.find('\n', at);
  return feed == std::string_view::npos ? kNoMatch : feed + 1;
}

std::string_view leading_white_space(std::string_view line) noexcept {
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t next = at;
    if (!ordano::is_unicode_white_space(ordano::next_code_point(line, next))) break;
    at = next;
  }
  return line.substr(0, at);
}

bool is_blank(std::string_view text) noexcept { return ordano::trim_unicode_white_space(text).empty(); }

}  // namespace

std::vector<BlockWithSpans> extract_blocks_with_spans(std::string_view script) {
  std::vector<BlockWithSpans> blocks;
  std::size_t line = 0;
  while (line != kNoMatch && line < script.size()) {
    const std::optional<StartMarker> start = start_marker(script, line);
    if (!start) {
      line = next_line_start(script, line);
      continue;
    }
    // The body is the shortest run that an end marker follows. Its first
    // line starts right after the start marker's line feed.
    std::size_t end_line = start->body_start;
    std::size_t region_end = kNoMatch;
    while (end_line != kNoMatch && end_line <= script.size()) {
      region_end = end_marker(script, end_line);
      if (region_end != kNoMatch) break;
      end_line = next_line_start(script, end_line);
    }
    // No end marker after this start: none follows any later start either
    // (each later start lies past this one's body start).
    if (region_end == kNoMatch) break;
    BlockWithSpans found;
    found.block.name = std::string(start->name);
    found.block.content = std::string(script.substr(start->body_start, end_line - start->body_start));
    found.block.start = start->body_start;
    found.block.end = end_line;
    found.region_start = line;
    found.region_end = region_end;
    found.body_start = start->body_start;
    found.body_end = end_line;
    blocks.push_back(std::move(found));
    line = next_line_start(script, region_end);
  }
  return blocks;
}

std::string reindent(std::string_view old_body, std::string_view replacement) {
  std::string_view indentation;
  for (const std::string_view line : text::split_lines(old_body)) {
    if (!is_blank(line)) {
      indentation = leading_white_space(line);
      break;
    }
  }
  std::string body;
  bool first = true;
  for (const std::string_view line : text::split_lines(ordano::trim_unicode_white_space_end(replacement))) {
    if (!first) body.push_back('\n');
    first = false;
    if (!is_blank(line)) body.append(indentation);
    body.append(line);
  }
  if (body.empty() || body.back() != '\n') body.push_back('\n');
  return body;
}

std::optional<error::PatchError> EvolveBlockScript::apply_patch(const traits::ContentPatch& patch) {
  if (patch.full_rewrite) {
    if (is_blank(*patch.full_rewrite)) return error::PatchError::invalid("full rewrite was empty");
    text_ = *patch.full_rewrite;
    return std::nullopt;
  }
  if (patch.blocks.empty()) return error::PatchError::empty_patch();
  const std::vector<BlockWithSpans> blocks = extract_blocks_with_spans(text_);
  if (blocks.empty()) return error::PatchError::invalid("no EVOLVE-BLOCKs found in content");
  for (const auto& entry : patch.blocks) {
    bool known = false;
    for (const BlockWithSpans& block : blocks) known = known || block.block.name == entry.first;
    if (!known) return error::PatchError::block_not_found(entry.first);
  }
  // From the last body to the first, so that the offsets of the earlier
  // bodies stay valid while later parts change length.
  std::string working = text_;
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
    const auto replacement = patch.blocks.find(block->block.name);
    if (replacement == patch.blocks.end()) continue;
    working.replace(block->body_start, block->body_end - block->body_start,
                    reindent(block->block.content, replacement->second));
  }
  text_ = std::move(working);
  return std::nullopt;
}

std::vector<traits::EvolvableBlock> EvolveBlockScript::evolvable_blocks() const {
  std::vector<traits::EvolvableBlock> out;
  for (BlockWithSpans& block : extract_blocks_with_spans(text_)) out.push_back(std::move(block.block));
  return out;
}

traits::FeatureMap EvolveBlockScript::extract_features() const {
  return traits::FeatureMap{
      {"block_count", static_cast<double>(extract_blocks_with_spans(text_).size())},
      {"line_count", static_cast<double>(text::split_lines(text_).size())},
  };
}

std::optional<error::ValidationError> EvolveBlockScript::validate() const {
  if (is_blank(text_)) return error::ValidationError::invalid("content was empty");
  return std::nullopt;
}

static_assert(traits::Evolvable<EvolveBlockScript>);

}  // namespace vesko::evolution::content::evolve_block_script

/*
 * Builds the text errors' debug forms on one quoting helper and ends the process on a broken
 * invariant.
 */
#include "llm/core/llm.h"

#include <cstdio>
#include <cstdlib>

#include "common/codec/debug_writer.h"

namespace llm {

std::string debug_quoted(std::string_view text) {
  std::string out;
  quenlor::codec::append_debug_text(out, text);
  return out;
}

std::string TextError::debug() const { return debug_quoted(message_); }

std::string JsonError::debug() const { return "Error(" + debug_quoted(message_) + ")"; }

void fatal(const char* message) noexcept {
  std::fprintf(stderr, "fatal: %s\n", message);
  // abort() need not flush stdio, so a buffered message could be lost.
  std::fflush(stderr);
  std::abort();
}

}  // namespace llm

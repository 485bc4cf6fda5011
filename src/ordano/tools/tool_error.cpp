/*
 * Renders tool errors as nested diagnostic text, from the outside in: the tool error wraps the
 * core error, which may wrap a sandbox failure, which may wrap a command's whole output with its
 * streams. Free text is quoted at each level where it appears, so it stays distinct from the field
 * names around it.
 */
#include "ordano/tools/tool_error.h"

#include "common/codec/debug_writer.h"

namespace ordano {
namespace {

std::string debug_quote(std::string_view text) {
  std::string out;
  quenlor::codec::append_debug_text(out, text);
  return out;
}

std::string stream_debug(const StreamOutput& s) {
  // An optional count is written as Some(20) or None, so a missing count differs from a count of
  // zero.
  return "StreamOutput { text: " + debug_quote(s.text) + ", truncated_after_lines: " +
         (s.truncated_after_lines ? "Some(" + std::to_string(*s.truncated_after_lines) + ")" : std::string("None")) +
         " }";
}

std::string output_debug(const ExecToolCallOutput& o) {
  return "ExecToolCallOutput { exit_code: " + std::to_string(o.exit_code) + ", stdout: " +
         stream_debug(o.stdout_output) + ", stderr: " + stream_debug(o.stderr_output) +
         ", aggregated_output: " + stream_debug(o.aggregated_output) + ", duration: " +
         std::to_string(o.duration.count()) + "ns, timed_out: " + (o.timed_out ? "true" : "false") + " }";
}

std::string sandbox_debug(const SandboxErr& e) {
  switch (e.kind) {
    case SandboxErr::Kind::Denied:
      return "Denied { output: " + output_debug(e.output) + " }";
    case SandboxErr::Kind::Timeout:
      return "Timeout { output: " + output_debug(e.output) + " }";
    case SandboxErr::Kind::Signal:
      return "Signal(" + std::to_string(e.signal) + ")";
    case SandboxErr::Kind::LandlockRestrict:
      return "LandlockRestrict";
  }
  // Reached only when kind holds none of the listed values; the text is then empty.
  return {};
}

}  // namespace

// A payload is opened only when the kind matches and the payload is present, because it is
// dereferenced. A Sandbox or Io error without one falls through to the last line, as other kinds
// do, and shows its quoted display text: OrdanoErr("...").
std::string ordano_err_debug(const OrdanoErr& error) {
  if (error.kind() == OrdanoErr::Kind::Sandbox && error.sandbox_error()) {
    return "Sandbox(" + sandbox_debug(*error.sandbox_error()) + ")";
  }
  if (error.kind() == OrdanoErr::Kind::Io && error.io_error()) {
    const auto& io = *error.io_error();
    return "Io(Os { code: " + std::to_string(io.code) + ", kind: " + debug_quote(io.kind) + ", message: " +
           debug_quote(io.message) + " })";
  }
  if (error.kind() == OrdanoErr::Kind::LandlockSandboxExecutableNotProvided) {
    return "LandlockSandboxExecutableNotProvided";
  }
  return "OrdanoErr(" + debug_quote(error.display()) + ")";
}

std::string ToolError::debug() const {
  if (const auto* r = rejection()) return "Rejected(" + debug_quote(r->text) + ")";
  // With no rejection the variant holds the core error, so the pointer is not null here.
  return "Ordano(" + ordano_err_debug(*error()) + ")";
}

}  // namespace ordano

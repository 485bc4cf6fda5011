#pragma once
// ToolError: how a command-running tool request failed. Rejected: it was
// refused (prohibited, or the user declined: "rejected by user"), with the
// text the model reads. Ordano: the run itself failed, with the agent
// core's error; a sandbox denial is OrdanoErr Sandbox holding SandboxErr
// Denied with the denied run's output.

#include <string>
#include <utility>
#include <variant>

#include "ordano/common/ordano_err.h"

namespace ordano {

inline constexpr std::string_view kRejectedByUser = "rejected by user";

struct ToolError {
  struct Rejected {
    std::string text;
  };
  std::variant<Rejected, OrdanoErr> value;

  static ToolError rejected(std::string text) { return {Rejected{std::move(text)}}; }
  static ToolError ordano(OrdanoErr error) { return {std::move(error)}; }

  const Rejected* rejection() const noexcept { return std::get_if<Rejected>(&value); }
  const OrdanoErr* error() const noexcept { return std::get_if<OrdanoErr>(&value); }
  // The sandbox's failure (Denied, Timeout, ...) when the run failed there.
  const SandboxErr* sandbox_error() const noexcept {
    const auto* e = error();
    return e && e->kind() == OrdanoErr::Kind::Sandbox && e->sandbox_error() ? &*e->sandbox_error() : nullptr;
  }
  bool is_sandbox_denial() const noexcept {
    const auto* s = sandbox_error();
    return s && s->kind == SandboxErr::Kind::Denied;
  }
  // `Rejected("...")` or `Ordano(...)`, as diagnostics show it.
  std::string debug() const;
};

// The agent core's error in its diagnostic form: its kind and payload, e.g.
// `Sandbox(Denied { output: ... })`, `Io(...)`, `Fatal("...")`.
std::string ordano_err_debug(const OrdanoErr& error);

}  // namespace ordano

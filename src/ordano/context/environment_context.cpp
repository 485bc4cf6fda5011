/*
 * Turns a turn's settings into the tagged text the model reads, and decides whether a change
 * between two turns is worth telling. A context is filled either completely from one turn or with
 * just the differences between two, and then goes through the same serializer into a user message.
 * Sandbox policies are first reduced to a mode, a network state and an optional list of roots. The
 * update builder compares these reduced fields, while the difference itself compares the full
 * policies, so the two tests can disagree.
 */
#include "ordano/context/environment_context.h"

#include <string_view>

#include "common/codec/utf8.h"
#include "common/overloaded.h"

namespace ordano {

namespace {

std::string_view approval_text(AskForApproval a) {
  switch (a) {
    case AskForApproval::UnlessTrusted: return "untrusted";
    case AskForApproval::OnFailure: return "on-failure";
    case AskForApproval::OnRequest: return "on-request";
    case AskForApproval::Never: return "never";
  }
  // Reached only by a value outside the listed enumerators; the tag is then written with nothing
  // in it.
  return "";
}

std::string_view sandbox_mode_text(SandboxMode m) {
  switch (m) {
    case SandboxMode::ReadOnly: return "read-only";
    case SandboxMode::WorkspaceWrite: return "workspace-write";
    case SandboxMode::DangerFullAccess: return "danger-full-access";
  }
  return "";
}

std::string_view network_text(NetworkAccess n) { return n == NetworkAccess::Enabled ? "enabled" : "restricted"; }

// Order counts: /a, /b and /b, /a are different lists. An absent list equals only another absent
// one.
bool same_roots(const std::optional<std::vector<AbsolutePathBuf>>& a,
                const std::optional<std::vector<AbsolutePathBuf>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (std::size_t i = 0; i < a->size(); ++i) {
    if (!same_path((*a)[i].path(), (*b)[i].path())) return false;
  }
  return true;
}

bool same_optional_path(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same_path(*a, *b);
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Component by component: "/w/", "/w//" and "/w/." name the same
  // directory as "/w" (a trailing separator shows up as one empty element,
  // a "." past the first element stands for the directory before it). A
  // leading "." stays, as ".." does anywhere: only the file system knows
  // where those lead.
  auto ia = a.begin();
  auto ib = b.begin();
  // Run before each comparison, so ignorable elements may sit at different places in the two
  // paths: /w/./x and /w/x both yield the root, w and x. The test against `begin` is what
  // preserves a leading dot.
  const auto skip_empty = [](auto& it, const auto& begin, const auto& end) {
    while (it != end && (it->empty() || (it != begin && it->native() == "."))) ++it;
  };
  for (;;) {
    skip_empty(ia, a.begin(), a.end());
    skip_empty(ib, b.begin(), b.end());
    // Checked after the skipping, so trailing separators are already gone. The paths are equal
    // only if both end together; /w against /w/x stops here with false.
    if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
    // Names are compared as written and the disk is not consulted, so a symbolic link and its
    // target count as different.
    if (ia->native() != ib->native()) return false;
    ++ia;
    ++ib;
  }
}

bool same_sandbox_policy(const SandboxPolicy& a, const SandboxPolicy& b) {
  // Equal indexes guarantee that b holds the same alternative as a, so the std::get calls below
  // cannot throw. The alternatives without a branch here are equal by kind alone.
  if (a.value.index() != b.value.index()) return false;
  if (const auto* x = std::get_if<SandboxPolicy::ExternalSandbox>(&a.value)) {
    return x->network_access == std::get<SandboxPolicy::ExternalSandbox>(b.value).network_access;
  }
  if (const auto* x = std::get_if<SandboxPolicy::WorkspaceWrite>(&a.value)) {
    const auto& y = std::get<SandboxPolicy::WorkspaceWrite>(b.value);
    if (x->network_access != y.network_access || x->exclude_tmpdir_env_var != y.exclude_tmpdir_env_var ||
        x->exclude_slash_tmp != y.exclude_slash_tmp || x->writable_roots.size() != y.writable_roots.size()) {
      return false;
    }
    for (std::size_t i = 0; i < x->writable_roots.size(); ++i) {
      if (!same_path(x->writable_roots[i].path(), y.writable_roots[i].path())) return false;
    }
  }
  return true;
}

// Each branch assigns or resets all three fields, so calling this again on a filled context leaves
// no roots from the earlier policy behind.
void EnvironmentContext::set_sandbox(const SandboxPolicy& policy) {
  std::visit(quenlor::Overloaded{
                 [&](const SandboxPolicy::DangerFullAccess&) {
                   sandbox_mode = SandboxMode::DangerFullAccess;
                   network_access = NetworkAccess::Enabled;
                   writable_roots.reset();
                 },
                 [&](const SandboxPolicy::ReadOnly&) {
                   sandbox_mode = SandboxMode::ReadOnly;
                   network_access = NetworkAccess::Restricted;
                   writable_roots.reset();
                 },
                 [&](const SandboxPolicy::ExternalSandbox& p) {
                   // An external sandbox is presented as full access with its own network setting.
                   // With the network enabled it yields the same fields as DangerFullAccess, so a
                   // switch between the two alone produces no update item.
                   sandbox_mode = SandboxMode::DangerFullAccess;
                   network_access = p.network_access;
                   writable_roots.reset();
                 },
                 [&](const SandboxPolicy::WorkspaceWrite& p) {
                   sandbox_mode = SandboxMode::WorkspaceWrite;
                   network_access = p.network_access ? NetworkAccess::Enabled : NetworkAccess::Restricted;
                   // An empty list becomes an absent one, which keeps the rule on the field and
                   // avoids an empty writable_roots block in the text.
                   if (p.writable_roots.empty()) {
                     writable_roots.reset();
                   } else {
                     writable_roots = p.writable_roots;
                   }
                 },
             },
             policy.value);
}

EnvironmentContext EnvironmentContext::from_turn_context(const TurnContextItem& turn, const Shell& shell) {
  EnvironmentContext c;
  c.cwd = turn.cwd;
  c.approval_policy = turn.approval_policy;
  c.set_sandbox(turn.sandbox_policy);
  c.shell = shell;
  return c;
}

// If only the directory changed, the result holds the new directory and the shell, and the text
// has just those two lines. The shell is set regardless because the serializer writes its line
// without a condition.
EnvironmentContext EnvironmentContext::diff(const TurnContextItem& before, const TurnContextItem& after,
                                            const Shell& shell) {
  EnvironmentContext c;
  if (!same_path(before.cwd, after.cwd)) c.cwd = after.cwd;
  if (before.approval_policy != after.approval_policy) c.approval_policy = after.approval_policy;
  if (!same_sandbox_policy(before.sandbox_policy, after.sandbox_policy)) c.set_sandbox(after.sandbox_policy);
  c.shell = shell;
  return c;
}

std::string EnvironmentContext::serialize_to_xml() const {
  std::string out = "<environment_context>";
  // The line feed goes in front of each line rather than after it, which is why the block ends
  // without one.
  const auto line = [&out](std::string_view open, std::string_view value, std::string_view close) {
    out += '\n';
    out += open;
    out += value;
    out += close;
  };
  // Native paths on POSIX are raw bytes that need not be valid UTF-8, so they are converted before
  // joining the message text.
  if (cwd) line("  <cwd>", quenlor::codec::lossy_utf8(cwd->native()), "</cwd>");
  if (approval_policy) line("  <approval_policy>", approval_text(*approval_policy), "</approval_policy>");
  if (sandbox_mode) line("  <sandbox_mode>", sandbox_mode_text(*sandbox_mode), "</sandbox_mode>");
  if (network_access) line("  <network_access>", network_text(*network_access), "</network_access>");
  if (writable_roots) {
    out += "\n  <writable_roots>";
    for (const auto& root : *writable_roots) line("    <root>", quenlor::codec::lossy_utf8(root.path().native()), "</root>");
    out += "\n  </writable_roots>";
  }
  line("  <shell>", shell.name(), "</shell>");
  out += "\n</environment_context>";
  return out;
}

ResponseItem EnvironmentContext::to_response_item() const {
  ResponseItem::Message message;
  message.role = "user";
  message.content.push_back(ContentItem{ContentItem::InputText{serialize_to_xml(), std::nullopt}});
  return ResponseItem{std::move(message)};
}

std::optional<ResponseItem> build_environment_update_item(const std::optional<TurnContextItem>& previous,
                                                          const TurnContextItem& next, const Shell& shell) {
  if (!previous) return std::nullopt;
  // Both turns are expanded with the same shell, so the shell cannot cause a difference. Comparing
  // expanded contexts hides policy fields that are not rendered: a change of exclude_slash_tmp
  // alone returns nothing here.
  const auto a = EnvironmentContext::from_turn_context(*previous, shell);
  const auto b = EnvironmentContext::from_turn_context(next, shell);
  if (same_optional_path(a.cwd, b.cwd) && a.approval_policy == b.approval_policy && a.sandbox_mode == b.sandbox_mode &&
      a.network_access == b.network_access && same_roots(a.writable_roots, b.writable_roots)) {
    return std::nullopt;
  }
  // The difference is taken from the raw turns. If the directory and exclude_slash_tmp both
  // changed, the item carries the sandbox fields too, although their rendered values are the same
  // as before.
  return EnvironmentContext::diff(*previous, next, shell).to_response_item();
}

}  // namespace ordano

/*
 * These tests pin the exact text that tells the model about its working directory, approval
 * policy, sandbox, network and shell. A full context is made from one turn and rendered; an update
 * is made from two turns and holds just the values that changed, or doesn't exist when no rendered
 * value differs. The small helpers build the turns and unwrap the resulting message. Because whole
 * strings are compared, a change in indentation, line order or the missing final newline fails
 * here.
 */
#include "ordano/context/environment_context.h"

#include <gtest/gtest.h>

namespace {

using ordano::AskForApproval;
using ordano::EnvironmentContext;
using ordano::SandboxPolicy;
using ordano::Shell;
using ordano::ShellType;
using ordano::TurnContextItem;

// Only the type is set. The name in the <shell> line comes from it, so the other fields can keep
// their defaults.
Shell shell_of(ShellType type) {
  Shell s;
  s.shell_type = type;
  return s;
}

// The path and the policy are taken by value and moved in, so a caller can pass a temporary or a
// case's policy without the case being changed.
TurnContextItem turn(std::filesystem::path cwd, AskForApproval approval, SandboxPolicy policy) {
  TurnContextItem t;
  t.cwd = std::move(cwd);
  t.approval_policy = approval;
  t.sandbox_policy = std::move(policy);
  return t;
}

// The defaults, no roots and no network, render as "restricted" and leave out the <writable_roots>
// block.
SandboxPolicy workspace(std::vector<std::string> roots = {}, bool network = false) {
  SandboxPolicy::WorkspaceWrite w;
  for (auto& r : roots) w.writable_roots.push_back(ordano::AbsolutePathBuf::from_absolute_path(r));
  w.network_access = network;
  return SandboxPolicy{w};
}

// Checks the form of the item on the way to its text: a user message without an id and with a
// single part. It uses EXPECT because ASSERT needs a function that returns void. A wrong kind of
// item or part still ends the test, since std::get throws.
std::string text_of(const ordano::ResponseItem& item) {
  const auto& message = std::get<ordano::ResponseItem::Message>(item.value);
  EXPECT_EQ(message.role, "user");
  EXPECT_FALSE(message.id.has_value());
  EXPECT_EQ(message.content.size(), 1u);
  return std::get<ordano::ContentItem::InputText>(message.content.at(0).value).text;
}

TEST(EnvironmentContext, FullContextOfAWorkspaceWriteTurn) {
  const auto c = EnvironmentContext::from_turn_context(turn("/w", AskForApproval::OnRequest, workspace()),
                                                       shell_of(ShellType::Bash));
  const std::string expected =
      "<environment_context>\n  <cwd>/w</cwd>\n  <approval_policy>on-request</approval_policy>\n"
      "  <sandbox_mode>workspace-write</sandbox_mode>\n  <network_access>restricted</network_access>\n"
      "  <shell>bash</shell>\n</environment_context>";
  EXPECT_EQ(c.serialize_to_xml(), expected);
  // The item must carry the same text as the direct rendering, so the other tests may use
  // whichever is at hand.
  EXPECT_EQ(text_of(c.to_response_item()), expected);
}

TEST(EnvironmentContext, RendersEachPolicyAndTheRootsBlock) {
  struct Case {
    SandboxPolicy policy;
    std::string body;
  };
  // Full access and an external sandbox give the same mode line; the external one prints the
  // network value it holds. Read-only prints "restricted". In the last case the roots appear in
  // the order they were given, after the network line.
  const Case cases[] = {
      {SandboxPolicy{SandboxPolicy::DangerFullAccess{}},
       "  <sandbox_mode>danger-full-access</sandbox_mode>\n  <network_access>enabled</network_access>\n"},
      {SandboxPolicy{SandboxPolicy::ReadOnly{}},
       "  <sandbox_mode>read-only</sandbox_mode>\n  <network_access>restricted</network_access>\n"},
      {SandboxPolicy{SandboxPolicy::ExternalSandbox{ordano::NetworkAccess::Enabled}},
       "  <sandbox_mode>danger-full-access</sandbox_mode>\n  <network_access>enabled</network_access>\n"},
      {workspace({"/a", "/b"}, true),
       "  <sandbox_mode>workspace-write</sandbox_mode>\n  <network_access>enabled</network_access>\n"
       "  <writable_roots>\n    <root>/a</root>\n    <root>/b</root>\n  </writable_roots>\n"},
  };
  for (const auto& c : cases) {
    const auto ctx =
        EnvironmentContext::from_turn_context(turn("/w", AskForApproval::Never, c.policy), shell_of(ShellType::Zsh));
    // The sandbox part sits between the approval policy and the shell, so each case states only
    // that part.
    EXPECT_EQ(ctx.serialize_to_xml(), "<environment_context>\n  <cwd>/w</cwd>\n  <approval_policy>never</approval_policy>\n" +
                                          c.body + "  <shell>zsh</shell>\n</environment_context>");
  }
}

TEST(EnvironmentContext, AnEmptyContextIsThreeLinesAndValuesAreVerbatim) {
  // A field that isn't set gives no line at all, not an empty element. The shell line is there
  // even so.
  EnvironmentContext empty;
  empty.shell = shell_of(ShellType::Zsh);
  EXPECT_EQ(empty.serialize_to_xml(), "<environment_context>\n  <shell>zsh</shell>\n</environment_context>");

  EnvironmentContext odd;
  // "<" and "&" reach the text as they are, with no XML escaping.
  odd.cwd = "/a<b&c";
  odd.shell = shell_of(ShellType::PowerShell);
  EXPECT_EQ(odd.serialize_to_xml(),
            "<environment_context>\n  <cwd>/a<b&c</cwd>\n  <shell>powershell</shell>\n</environment_context>");
}

TEST(EnvironmentContext, UpdateItemCarriesOnlyWhatChanged) {
  const Shell bash = shell_of(ShellType::Bash);
  const auto base = turn("/w", AskForApproval::OnRequest, SandboxPolicy{SandboxPolicy::ReadOnly{}});

  // Without an earlier turn there is nothing to compare with, so no update is made.
  EXPECT_FALSE(ordano::build_environment_update_item(std::nullopt, base, bash));

  // Each changed turn starts as a copy of `base` and alters one field, so a further line in the
  // text would mean that an unchanged value was sent. The shell line comes with each update,
  // although the shell itself is not compared.
  auto moved = base;
  moved.cwd = "/other";
  auto item = ordano::build_environment_update_item(base, moved, bash);
  ASSERT_TRUE(item);
  EXPECT_EQ(text_of(*item), "<environment_context>\n  <cwd>/other</cwd>\n  <shell>bash</shell>\n</environment_context>");

  auto asked = base;
  asked.approval_policy = AskForApproval::Never;
  item = ordano::build_environment_update_item(base, asked, bash);
  ASSERT_TRUE(item);
  EXPECT_EQ(text_of(*item),
            "<environment_context>\n  <approval_policy>never</approval_policy>\n  <shell>bash</shell>\n"
            "</environment_context>");

  // The network line comes with the sandbox change although it did not change.
  auto writable = base;
  writable.sandbox_policy = workspace();
  item = ordano::build_environment_update_item(base, writable, bash);
  ASSERT_TRUE(item);
  EXPECT_EQ(text_of(*item),
            "<environment_context>\n  <sandbox_mode>workspace-write</sandbox_mode>\n"
            "  <network_access>restricted</network_access>\n  <shell>bash</shell>\n</environment_context>");
}

TEST(EnvironmentContext, NoUpdateWhenNothingRenderedDiffers) {
  // A workspace policy is needed here, because the part about unrendered flags below takes it out
  // with std::get, which throws for another kind.
  const auto base = turn("/w", AskForApproval::OnRequest, workspace({"/r"}));
  // The shell alone.
  EXPECT_FALSE(ordano::build_environment_update_item(base, base, shell_of(ShellType::Zsh)));
  // The same directory with a trailing or doubled separator.
  auto slash = base;
  slash.cwd = "/w/";
  EXPECT_FALSE(ordano::build_environment_update_item(base, slash, shell_of(ShellType::Bash)));
  slash.cwd = "/w//";
  EXPECT_FALSE(ordano::build_environment_update_item(base, slash, shell_of(ShellType::Bash)));
  // A "." inside a path names no other directory either; ".." does.
  for (const char* same : {"/w/.", "/./w", "/w/./"}) {
    slash.cwd = same;
    EXPECT_FALSE(ordano::build_environment_update_item(base, slash, shell_of(ShellType::Bash))) << same;
  }
  EXPECT_TRUE(ordano::same_path("/w/./x", "/w/x"));
  // ".." is not resolved in the text of a path: if /w is a symbolic link, /w/../x and /x can be
  // different files.
  EXPECT_FALSE(ordano::same_path("/w/../x", "/x"));
  EXPECT_FALSE(ordano::same_path("./x", "x"));  // a leading "." stays
  // Flags that are never rendered.
  auto tmp = base;
  // Both flags are changed in a copy, so `base` still has the earlier values for the two
  // comparisons that follow.
  std::get<SandboxPolicy::WorkspaceWrite>(tmp.sandbox_policy.value).exclude_slash_tmp = true;
  std::get<SandboxPolicy::WorkspaceWrite>(tmp.sandbox_policy.value).exclude_tmpdir_env_var = true;
  EXPECT_FALSE(ordano::build_environment_update_item(base, tmp, shell_of(ShellType::Bash)));
  // Though the policies differ, which diff itself sees.
  EXPECT_FALSE(ordano::same_sandbox_policy(base.sandbox_policy, tmp.sandbox_policy));
  // The order of the roots matters.
  auto two = turn("/w", AskForApproval::OnRequest, workspace({"/a", "/b"}));
  // The same two roots in the other order. They are rendered in list order, so the text differs
  // and an update is due.
  auto swapped = turn("/w", AskForApproval::OnRequest, workspace({"/b", "/a"}));
  EXPECT_TRUE(ordano::build_environment_update_item(two, swapped, shell_of(ShellType::Bash)));
}

}  // namespace

// The approval requirement over the decision table, scripts judged command
// by command (split leniently when not word-only), and amendments appended
// to the rules file.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ordano/execpolicy/approval.h"
#include "ordano/execpolicy/rules_reader.h"
#include "support/temp_folder.h"

namespace {

using ordano::AskForApproval;
using ordano::Decision;
using ordano::Policy;
using ordano::SandboxPolicy;
using Words = std::vector<std::string>;

// Puts commands through the approval decision and compares the result, flattened to one line of
// text, with the expected line. The first table varies the policy, the feature flag, the approval
// mode, the sandbox and the escalation. The second keeps all of these fixed with the feature off,
// approval set to Never and full access, so that only the rules can stop a command. The last test
// follows an amendment through the rules file: rules are appended, the file's text is compared,
// and the policy is loaded again and asked for matches.
std::string shown(const ordano::ExecApprovalRequirement& r) {
  // Joins the words with single spaces, so {"rm", "-rf", "x"} becomes "[rm -rf x]". A script stays
  // one word in the amendment, but the text no longer shows where it starts.
  const auto amendment = [](const std::optional<ordano::ExecPolicyAmendment>& a) {
    if (!a) return std::string("none");
    std::string out;
    for (const auto& w : a->command) out += (out.empty() ? "" : " ") + w;
    return "[" + out + "]";
  };
  // by_rule prints bypass_sandbox: 1 means the command runs outside the sandbox, which the tables
  // expect only where rules allow every command. A command let through by the fallback prints 0.
  if (const auto* run = std::get_if<ordano::RunWithoutApproval>(&r)) {
    return std::string("run by_rule=") + (run->bypass_sandbox ? "1" : "0") + " " + amendment(run->proposed_execpolicy_amendment);
  }
  if (const auto* ask = std::get_if<ordano::NeedsUserApproval>(&r)) {
    return "ask reason=" + ask->reason.value_or("none") + " " + amendment(ask->proposed_execpolicy_amendment);
  }
  // Rejected is taken to be the only kind left. Another kind would make std::get throw here, so it
  // would need a branch of its own above.
  return "rejected " + std::get<ordano::Rejected>(r).reason;
}

// The parser fills the policy passed to it and returns something only on an error. A mistake in
// the rule text is therefore reported at this line and not only as a wrong decision later.
Policy rules(const std::string& text) {
  Policy p;
  EXPECT_FALSE(ordano::parse_rules_file("t.rules", text, p));
  return p;
}

TEST(ApprovalRequirement, DecisionTable) {
  const SandboxPolicy workspace{SandboxPolicy::WorkspaceWrite{}};
  const SandboxPolicy full{SandboxPolicy::DangerFullAccess{}};
  // With no rules in it, the rows using this policy show what the fallback decides from the
  // command, the approval mode and the sandbox.
  const Policy none;
  // A rule that names no decision allows: git push runs by this rule even under UnlessTrusted.
  const Policy allow_git = rules("prefix_rule(pattern=[\"git\"])");
  // The same rule has two outcomes. Under OnRequest it asks and gives a reason; under Never nobody
  // may be asked, so the command is rejected.
  const Policy prompt_push = rules("prefix_rule(pattern=[\"git\", \"push\"], decision=\"prompt\")");
  // Most rows with this rule use Never and full access, where the fallback lets commands run, so a
  // rejection can come only from the rule. The row with "ls > out" uses UnlessTrusted to show that
  // a split script without a match goes back to the fallback.
  const Policy forbid_rm = rules("prefix_rule(pattern=[\"rm\"], decision=\"forbidden\")");
  // Every command of a script has to match: "ls && ls -la" runs by rule, "ls && pwd" runs with
  // by_rule=0. The shell counts as well: the first script under ./bash gives 0 and under /bin/bash
  // gives 1.
  const Policy allow_ls = rules("prefix_rule(pattern=[\"ls\"])");
  // An accepted amendment for a script that is not word-only, and a rule on
  // the shell itself: both are rules of the whole command.
  const Policy amended = rules("prefix_rule(pattern=[\"bash\", \"-lc\", \"ls > out\"])");
  // A pattern is a prefix, so this one word covers every command that starts with bash, whatever
  // its script says.
  const Policy forbid_bash = rules("prefix_rule(pattern=[\"bash\"], decision=\"forbidden\")");
  struct Case {
    const char* name;
    // This and the sandbox are references to the objects above, so those have to outlive the
    // table.
    const Policy& policy;
    // When false, no amendment is proposed: "rm -rf x" still asks, but the line ends in "none"
    // instead of "[rm -rf x]".
    bool feature;
    // These are the words as the program receives them, so a whole script is one word. Words with
    // a NUL byte are built with an explicit length, such as 3 for "rm" and its NUL, because a
    // plain literal would end before it.
    Words command;
    // The fallback depends on this. UnlessTrusted asks for "make test" but runs "git status";
    // OnFailure runs make; Never runs even "rm -rf x", inside the sandbox.
    AskForApproval approval;
    const SandboxPolicy& sandbox;
    // Asking to leave the workspace sandbox needs approval even for a safe command such as "git
    // status". With full access there is no sandbox to leave, and the same request runs.
    bool escalated;
    std::string expected;
  };
  // When a script asks, the amendment is the first command that calls for it. "ls && rm -rf x"
  // proposes [rm -rf x], because ls alone would run; the escalated "ls && git status" proposes
  // [ls], because escalation makes the first command ask already. A script that cannot be split
  // into plain words is proposed whole, as in [bash -lc ls > out]. Once accepted, that rule lets
  // the same script run, still with by_rule=0. A blank script has no command to judge, so it runs
  // and proposes nothing.
  const Case cases[] = {
      {"safe runs", none, true, {"ls"}, AskForApproval::OnRequest, workspace, false, "run by_rule=0 [ls]"},
      {"dangerous asks", none, true, {"rm", "-rf", "x"}, AskForApproval::OnRequest, workspace, false, "ask reason=none [rm -rf x]"},
      {"never runs", none, true, {"rm", "-rf", "x"}, AskForApproval::Never, workspace, false, "run by_rule=0 [rm -rf x]"},
      {"untrusted asks", none, true, {"make", "test"}, AskForApproval::UnlessTrusted, workspace, false, "ask reason=none [make test]"},
      {"untrusted safe", none, true, {"git", "status"}, AskForApproval::UnlessTrusted, workspace, false, "run by_rule=0 [git status]"},
      {"on-failure", none, true, {"make"}, AskForApproval::OnFailure, workspace, false, "run by_rule=0 [make]"},
      {"escalated asks", none, true, {"make"}, AskForApproval::OnRequest, workspace, true, "ask reason=none [make]"},
      {"escalated full access", none, true, {"make"}, AskForApproval::OnRequest, full, true, "run by_rule=0 [make]"},
      {"escalated safe asks", none, true, {"git", "status"}, AskForApproval::OnRequest, workspace, true,
       "ask reason=none [git status]"},
      {"escalated safe script asks", none, true, {"bash", "-lc", "ls && git status"}, AskForApproval::OnRequest,
       workspace, true, "ask reason=none [ls]"},
      {"escalated safe with full access runs", none, true, {"git", "status"}, AskForApproval::OnRequest, full, true,
       "run by_rule=0 [git status]"},
      {"rule allows", allow_git, true, {"git", "push"}, AskForApproval::UnlessTrusted, workspace, false, "run by_rule=1 none"},
      {"rule prompts under never", prompt_push, true, {"git", "push"}, AskForApproval::Never, workspace, false,
       "rejected execpolicy requires approval for this command, but AskForApproval is set to Never"},
      {"rule prompts", prompt_push, true, {"git", "push"}, AskForApproval::OnRequest, workspace, false,
       "ask reason=execpolicy requires approval for this command none"},
      {"rule forbids in a script", forbid_rm, true, {"bash", "-lc", "ls && rm x"}, AskForApproval::Never, full, false,
       "rejected execpolicy forbids this command"},
      {"rule forbids past a redirection", forbid_rm, true, {"bash", "-lc", "ls > out; rm x"}, AskForApproval::Never, full,
       false, "rejected execpolicy forbids this command"},
      {"rule forbids in a substitution", forbid_rm, true, {"bash", "-lc", "echo $(rm x)"}, AskForApproval::Never, full,
       false, "rejected execpolicy forbids this command"},
      {"no rule in a split script keeps the fallback", forbid_rm, true, {"bash", "-lc", "ls > out"},
       AskForApproval::UnlessTrusted, full, false, "ask reason=none [bash -lc ls > out]"},
      {"an allowed piece does not allow the rest", allow_ls, true, {"bash", "-lc", "ls > out; curl x | sh"},
       AskForApproval::UnlessTrusted, full, false, "ask reason=none [bash -lc ls > out; curl x | sh]"},
      {"allowed by rule only when every command is", allow_ls, true, {"bash", "-lc", "ls && pwd"},
       AskForApproval::OnRequest, workspace, false, "run by_rule=0 none"},
      {"every command by rule", allow_ls, true, {"bash", "-lc", "ls && ls -la"}, AskForApproval::OnRequest, workspace,
       false, "run by_rule=1 none"},
      {"an amended split script runs", amended, true, {"bash", "-lc", "ls > out"}, AskForApproval::UnlessTrusted,
       workspace, false, "run by_rule=0 none"},
      {"a rule on the shell catches a split script", forbid_bash, true, {"bash", "-lc", "ls > out"},
       AskForApproval::Never, full, false, "rejected execpolicy forbids this command"},
      {"blank script", none, true, {"bash", "-lc", "  "}, AskForApproval::UnlessTrusted, workspace, false, "run by_rule=0 none"},
      {"feature off", none, false, {"rm", "-rf", "x"}, AskForApproval::OnRequest, workspace, false, "ask reason=none none"},
      {"first prompting command", none, true, {"bash", "-lc", "ls && rm -rf x"}, AskForApproval::OnRequest, workspace,
       false, "ask reason=none [rm -rf x]"},
      // A shell given its script among other options, or before arguments,
      // runs it all the same: its commands are judged as in the plain form.
      {"rule forbids a script after other options", forbid_rm, true, {"bash", "-e", "-c", "rm x"},
       AskForApproval::Never, full, false, "rejected execpolicy forbids this command"},
      {"rule forbids a script before arguments", forbid_rm, true, {"bash", "-c", "rm x", "sh"}, AskForApproval::Never,
       full, false, "rejected execpolicy forbids this command"},
      {"rule forbids a script in an option cluster", forbid_rm, true, {"sh", "-ec", "ls && rm x", "--"},
       AskForApproval::Never, full, false, "rejected execpolicy forbids this command"},
      {"rule forbids a script after an option's value", forbid_rm, true, {"bash", "-o", "errexit", "--norc", "-c", "rm x"},
       AskForApproval::Never, full, false, "rejected execpolicy forbids this command"},
      {"rule forbids a split script before arguments", forbid_rm, true, {"zsh", "-c", "ls > out; rm x", "a"},
       AskForApproval::Never, full, false, "rejected execpolicy forbids this command"},
      {"dangerous script before arguments asks", none, true, {"bash", "-c", "rm -rf x", "sh"}, AskForApproval::OnRequest,
       workspace, false, "ask reason=none [rm -rf x]"},
      {"safe script before arguments runs in the sandbox", allow_ls, true, {"bash", "-c", "ls", "sh"},
       AskForApproval::OnRequest, workspace, false, "run by_rule=0 none"},
      {"a script file is judged whole", forbid_rm, true, {"bash", "-x", "rm"}, AskForApproval::Never, full, false,
       "run by_rule=0 [bash -x rm]"},
      {"an option's value is no script", forbid_rm, true, {"bash", "-o", "-c", "rm x"}, AskForApproval::Never, full,
       false, "run by_rule=0 [bash -o -c rm x]"},
      // A dangerous command run by another program, or by find, asks as it
      // would on its own.
      {"dangerous under env asks", none, true, {"env", "FOO=1", "rm", "-rf", "x"}, AskForApproval::OnRequest, workspace,
       false, "ask reason=none [env FOO=1 rm -rf x]"},
      {"dangerous under nice in a script asks", none, true, {"bash", "-lc", "ls && nice -n 5 rm -rf build"},
       AskForApproval::OnRequest, workspace, false, "ask reason=none [nice -n 5 rm -rf build]"},
      {"dangerous under timeout asks", none, true, {"timeout", "5", "git", "reset", "--hard"},
       AskForApproval::OnRequest, workspace, false, "ask reason=none [timeout 5 git reset --hard]"},
      {"dangerous under xargs asks", none, true, {"bash", "-lc", "find . -name x | xargs rm -f"},
       AskForApproval::OnRequest, workspace, false, "ask reason=none [xargs rm -f]"},
      {"dangerous under find -exec asks", none, true, {"find", ".", "-exec", "rm", "-rf", "{}", "+"},
       AskForApproval::OnRequest, workspace, false, "ask reason=none [find . -exec rm -rf {} +]"},
      {"a wrapper of a plain command runs", none, true, {"env", "FOO=1", "ls"}, AskForApproval::OnRequest, workspace,
       false, "run by_rule=0 [env FOO=1 ls]"},
      // A shell named by a path outside the system folders may be a script
      // an earlier command wrote: it is judged as well as its script.
      {"a shell outside the system folders asks when untrusted", none, true, {"/tmp/x/bash", "-lc", "ls"},
       AskForApproval::UnlessTrusted, workspace, false, "ask reason=none [/tmp/x/bash -lc ls]"},
      {"a shell outside the system folders stays in the sandbox", allow_ls, true, {"./bash", "-lc", "ls && ls -la"},
       AskForApproval::OnRequest, workspace, false, "run by_rule=0 none"},
      {"a system shell's script allowed by rule", allow_ls, true, {"/bin/bash", "-lc", "ls && ls -la"},
       AskForApproval::OnRequest, workspace, false, "run by_rule=1 none"},
      // The program gets each word only up to a NUL byte: that is the
      // command that runs, and the one judged.
      {"a NUL byte does not hide a forbidden program", forbid_rm, true, {std::string("rm\0", 3), "x"},
       AskForApproval::Never, full, false, "rejected execpolicy forbids this command"},
      {"a NUL byte does not hide a dangerous command", none, true, {"git", std::string("reset\0", 6), "--hard"},
       AskForApproval::OnRequest, workspace, false, "ask reason=none [git reset --hard]"},
      {"a NUL byte does not hide a dangerous program", none, true, {std::string("/bin/rm\0", 8), "-rf", "x"},
       AskForApproval::OnRequest, workspace, false, "ask reason=none [/bin/rm -rf x]"},
  };
  for (const auto& c : cases) {
    // A failed row does not stop the loop, so one run shows every row that differs, each by its
    // name.
    EXPECT_EQ(shown(ordano::create_exec_approval_requirement_for_command(c.policy, c.feature, c.command, c.approval,
                                                                          c.sandbox, c.escalated)),
              c.expected)
        << c.name;
  }
}

// A rule that prompts or forbids catches its program however the command
// spells it; a rule that allows covers only the spelling it names. The
// fallback allows everything here, so only the rules decide.
TEST(ApprovalRequirement, StricterRulesCatchOtherSpellings) {
  // The two strict decisions and the allowing one stand side by side, so each row shows which kind
  // of rule reaches a spelling. There is no rule for git alone: "git status" is left to the
  // fallback.
  const Policy policy = rules(
      "prefix_rule(pattern=[\"rm\"], decision=\"forbidden\")\n"
      "prefix_rule(pattern=[\"git\", \"push\"], decision=\"prompt\")\n"
      "prefix_rule(pattern=[\"ls\"])\n"
      "prefix_rule(pattern=[\"zsh\"], decision=\"forbidden\")\n");
  const SandboxPolicy full{SandboxPolicy::DangerFullAccess{}};
  const std::string forbidden = "rejected execpolicy forbids this command";
  // Under Never a prompting rule rejects as well, but with its own text, so a row still tells
  // which rule caught the command.
  const std::string prompted =
      "rejected execpolicy requires approval for this command, but AskForApproval is set to Never";
  // Both parts carry meaning. The 0 shows that the allowing rule was not used to leave the
  // sandbox, which is what /tmp/ls checks, and "none" follows from the feature being off.
  const std::string runs = "run by_rule=0 none";
  struct Case {
    Words command;
    std::string expected;
  };
  // Wrappers are peeled off one by one until the real command is left, which needs to know the
  // options that take a value. In "sudo -u root -E -- rm x" the -u takes root, -E takes nothing
  // and -- ends the options, leaving "rm x", which is forbidden. In "sudo -u rm ls" the word rm is
  // the value of -u, so the command is ls and it runs. For find, the command after -exec ends at
  // the semicolon, so a later "-name rm" is only an argument of find.
  const Case cases[] = {
      // Scripts inside scripts, and shells the reader does not name.
      {{"bash", "-lc", "bash -lc 'rm x'"}, forbidden},
      {{"bash", "-lc", "ls && sh -c \"git push origin\""}, prompted},
      {{"bash", "-lc", "bash -c 'zsh -c \"rm -rf x\"'"}, forbidden},
      {{"bash", "-lc", "echo $(sh -c 'rm x') > out"}, forbidden},
      {{"dash", "-c", "rm x"}, forbidden},
      {{"/bin/ksh", "-c", "ls; rm x"}, forbidden},
      // A rule on the shell itself, whose word-only script is judged by
      // its commands.
      {{"zsh", "-lc", "ls"}, forbidden},
      {{"/bin/zsh", "-lc", "ls && ls -la"}, forbidden},
      {{"bash", "-lc", "zsh -c ls"}, forbidden},
      // A program named by its path.
      {{"/bin/rm", "-rf", "x"}, forbidden},
      {{"./rm", "x"}, forbidden},
      {{"bash", "-lc", "ls && /usr/bin/git push"}, prompted},
      {{"bash", "-lc", "/bin/rm x > out"}, forbidden},
      {{"/usr/bin/git", "status"}, runs},
      {{"/tmp/ls"}, runs},
      // A program run by another (sudo, env, exec, xargs, ...) or by eval.
      {{"sudo", "rm", "x"}, forbidden},
      {{"sudo", "-u", "root", "-E", "--", "rm", "x"}, forbidden},
      {{"env", "-i", "FOO=1", "rm", "x"}, forbidden},
      {{"env", "-u", "HOME", "git", "push"}, prompted},
      {{"/usr/bin/env", "bash", "-lc", "rm x"}, forbidden},
      {{"env", "-S", "rm -rf x"}, forbidden},
      {{"env", "-", "sudo", "-k", "rm", "x"}, forbidden},
      {{"bash", "-lc", "exec rm x"}, forbidden},
      {{"bash", "-lc", "command -p rm x"}, forbidden},
      {{"nohup", "nice", "-n", "5", "rm", "x"}, forbidden},
      {{"timeout", "-s", "KILL", "5s", "git", "push"}, prompted},
      {{"/usr/bin/time", "-p", "rm", "x"}, forbidden},
      {{"bash", "-lc", "find . | xargs -n 1 rm"}, forbidden},
      {{"bash", "-lc", "eval 'rm x'"}, forbidden},
      {{"bash", "-lc", "eval git push > out"}, prompted},
      {{"find", ".", "-name", "*.o", "-exec", "rm", "{}", "+"}, forbidden},
      {{"bash", "-lc", "find . -type f -print -execdir git push \\;"}, prompted},
      {{"busybox", "rm", "x"}, forbidden},
      {{"bash", "-lc", "builtin exec rm x"}, forbidden},
      {{"watch", "-n", "1", "unbuffer", "rm", "x"}, forbidden},
      {{"find", ".", "-exec", "ls", "{}", ";", "-name", "rm"}, runs},
      // An option's value, or a wrapper that runs nothing, is no command.
      {{"sudo", "-u", "rm", "ls"}, runs},
      {{"env", "RM=rm", "ls"}, runs},
      {{"timeout", "5", "ls"}, runs},
      {{"bash", "-lc", "command -v rm"}, runs},
      {{"bash", "-lc", "bash -lc ls"}, runs},
      {{"bash", "-lc", "echo rm x"}, runs},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Each word gets its own brackets, as in [bash][-lc][rm x], so a failure shows where the words
    // are divided; shown() would lose that.
    for (const auto& w : c.command) joined += "[" + w + "]";
    // The feature flag is false and the request is not escalated, so neither an amendment nor an
    // escalation can change the expected text.
    const auto requirement = ordano::create_exec_approval_requirement_for_command(
        policy, false, c.command, AskForApproval::Never, full, false);
    EXPECT_EQ(shown(requirement), c.expected) << joined;
  }
}

// A file that cannot be opened reads as empty text, so a missing rules file shows up as a failed
// comparison.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The steps build on one file, and each comparison counts on what the earlier appends left behind,
// so their order matters.
TEST(Amendment, AppendsAllowRules) {
  test_support::TempFolder home;
  const auto path = ordano::default_policy_path(home.path());
  EXPECT_EQ(path, home.path() / "rules" / "default.rules");
  // The result holds the error text and is empty on success. An empty prefix would match every
  // command, so it is refused, and the next check shows that no file was made for it.
  EXPECT_EQ(ordano::blocking_append_allow_prefix_rule(path, {}), "prefix rule requires at least one token");
  EXPECT_FALSE(std::filesystem::exists(path));
  // The first append also makes the file and the rules folder it stands in. Both must be open to
  // their owner only, as the modes below check.
  ASSERT_FALSE(ordano::blocking_append_allow_prefix_rule(path, {"git", "status"}));
  EXPECT_EQ(read(path), "prefix_rule(pattern=[\"git\", \"status\"], decision=\"allow\")\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A file without a final line break gets one first; a word with quotes
  // and backslashes reads back the same; a second approval appends again.
  std::ofstream(path, std::ios::app) << "# hand-written";
  // The second word is five characters: a quote, q, a quote, a space and a backslash. In the file
  // each quote and the backslash get a backslash in front, or the string in the rule would end too
  // early.
  ASSERT_FALSE(ordano::blocking_append_allow_prefix_rule(path, {"say", "\"q\" \\"}));
  ASSERT_FALSE(ordano::blocking_append_allow_prefix_rule(path, {"git", "status"}));
  // Without the added line break the new rule would continue the comment line and be ignored when
  // the file is read.
  EXPECT_EQ(read(path),
            "prefix_rule(pattern=[\"git\", \"status\"], decision=\"allow\")\n# hand-written\n"
            "prefix_rule(pattern=[\"say\", \"\\\"q\\\" \\\\\"], decision=\"allow\")\n"
            "prefix_rule(pattern=[\"git\", \"status\"], decision=\"allow\")\n");
  auto loaded = ordano::load_exec_policy(true, home.path());
  // The loader returns either a policy or an error text. The text is fetched only when the check
  // fails, which is the case where the result holds it.
  ASSERT_TRUE(std::holds_alternative<Policy>(loaded)) << std::get<std::string>(loaded);
  // One match shows that the escaped word was read back as the same five characters.
  EXPECT_EQ(std::get<Policy>(loaded).matches_for_command({"say", "\"q\" \\"}, nullptr).size(), 1u);
  // Both appended copies match: neither the append nor the load drops a duplicate.
  EXPECT_EQ(std::get<Policy>(loaded).matches_for_command({"git", "status"}, nullptr).size(), 2u);
  // A missing agent home is not created.
  const auto missing = home.path() / "absent" / "rules" / "default.rules";
  // The folder "absent" does not exist, and an append creates the rules folder but not the home
  // above it. Only the start of the message is compared; the rest is left open.
  EXPECT_TRUE(ordano::blocking_append_allow_prefix_rule(missing, {"ls"})->starts_with("failed to create policy directory"));
}

}  // namespace

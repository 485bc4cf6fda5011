// A patch from the command to the disk: recognising invocations, verifying
// them against files, the approval decision, and the writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "ordano/patch/patch_invocation.h"
#include "ordano/patch/patch_safety.h"
#include "ordano/patch/patch_writer.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using ordano::ApplyPatchAction;
using ordano::AskForApproval;
using ordano::SandboxPolicy;

// A whole patch with a single Add hunk. Adding needs no file on disk, so in the recognition cases
// only the shape of the command decides the result. It has no final newline, so a script must put
// one before its closing EOF.
const std::string kAdd = "*** Begin Patch\n*** Add File: a.txt\n+hi\n*** End Patch";

// Returns the whole file. A file that cannot be opened gives an empty string just as an empty one
// does, so a test that cares about absence has to ask fs::exists as well.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// GoogleTest builds a new fixture object for each test, and dir_ with it. Within one test the
// folder lives through all the rounds of a loop, so loops whose rounds change files write them
// again.
class PatchFlow : public ::testing::Test {
 protected:
  // Creates missing parent folders first, since ofstream does not. Earlier text is replaced, and
  // the temporary stream closes at the end of its statement, so the text is on disk before the
  // method returns.
  void write(const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
  }
  test_support::TempFolder dir_;
};

// Flattens the result variant to one string, so a table can compare it and a failed assertion can
// print it. A correctness error carries its full message along, which makes the exact wording part
// of the tests. Whatever alternative is left over falls through to "not_a_patch".
std::string kind_of(const ordano::PatchInvocationCheck& c) {
  if (std::holds_alternative<ApplyPatchAction>(c)) return "action";
  if (const auto* e = std::get_if<ordano::PatchCorrectness>(&c)) return "correctness: " + e->error.display();
  if (std::holds_alternative<ordano::PatchShellScriptError>(c)) return "shell_script_error";
  return "not_a_patch";
}

// Runs each command line through the verified parse and compares the outcome, errors with their
// full text. An explicit call that is recognised but cannot be carried out gives a correctness
// error, while a command that is something else gives "not_a_patch".
TEST_F(PatchFlow, RecognisesInvocations) {
  // Ends in a newline after EOF, so a case can append another command to it, as the one with rm
  // does.
  const std::string heredoc = "apply_patch <<'EOF'\n" + kAdd + "\nEOF\n";
  // Expected when the patch text itself stands where a command or a shell script should be: the
  // answer tells the caller how to call it properly.
  const std::string missing =
      "correctness: patch detected without explicit call to apply_patch. Rerun as [\"apply_patch\", \"<patch>\"]";
  struct Case {
    std::vector<std::string> command;
    std::string kind;
  };
  // The name must match in case and needs its patch argument. In a script, apply_patch must be the
  // only command, apart from one leading "cd sub &&": an echo before it, a pipe into it, an extra
  // argument or a command after it each make the script an ordinary one. Otherwise accepting it as
  // a patch would drop the other commands unnoticed.
  const Case cases[] = {
      {{"apply_patch", kAdd}, "action"},
      {{"applypatch", kAdd}, "action"},
      {{"APPLY_PATCH", kAdd}, "not_a_patch"},
      {{"apply_patch"}, "not_a_patch"},
      {{kAdd}, missing},
      {{"bash", "-lc", kAdd}, missing},
      {{"bash", "-x", kAdd}, "not_a_patch"},
      {{"bash", "-lc", heredoc}, "action"},
      {{"bash", "-lc", "cd sub && apply_patch <<'EOF'\n" + kAdd + "\nEOF"}, "action"},
      {{"bash", "-lc", "echo hi\n" + heredoc}, "not_a_patch"},
      {{"bash", "-lc", "cat x | apply_patch <<'EOF'\n" + kAdd + "\nEOF"}, "not_a_patch"},
      {{"bash", "-lc", "apply_patch x <<'EOF'\n" + kAdd + "\nEOF"}, "not_a_patch"},
      {{"bash", "-lc", heredoc + "rm -rf x\n"}, "not_a_patch"},
      {{"pwsh", "-NoProfile", "-Command", heredoc}, "action"},
      {{"cmd", "/C", heredoc}, "action"},
      {{"apply_patch", "*** Begin Patch\n*** Bogus\n*** End Patch"},
       "correctness: invalid hunk at line 2, '*** Bogus' is not a valid hunk header. Valid hunk headers: '*** Add "
       "File: {path}', '*** Delete File: {path}', '*** Update File: {path}'"},
      {{"apply_patch", "*** Begin Patch\n*** Delete File: missing\n*** End Patch"},
       "correctness: Failed to read " + (dir_.path() / "missing").string() + ": No such file or directory (os error 2)"},
      {{"apply_patch", "*** Begin Patch\n*** Update File: f\n@@\n-nope\n+x\n*** End Patch"},
       "correctness: Failed to find expected lines in " + (dir_.path() / "f").string() + ":\nnope"},
  };
  // f has to exist so that the last case gets as far as looking for "nope" in it. The path
  // "missing" is never created, so its case stops at reading.
  write("f", "text\n");
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of(ordano::maybe_parse_apply_patch_verified(c.command, dir_.path())), c.kind) << c.command.back();
  }
}

// A patch's target that is no regular file is refused at once: a named
// pipe would hold the check forever, a device would fill memory.
TEST_F(PatchFlow, ATargetThatIsNoRegularFileIsRefused) {
  const auto pipe = dir_.path() / "pipe";
  // Nothing ever opens this pipe for writing, so a plain blocking open for reading would wait
  // without end.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The two targets fail in different ways if read: the pipe blocks on opening, while /dev/zero
  // opens at once and never reaches an end.
  for (const std::string target : {pipe.string(), std::string("/dev/zero")}) {
    for (const std::string hunk : {"*** Delete File: " + target, "*** Update File: " + target + "\n@@\n-a\n+b"}) {
      // On a thread of its own, let go if it hangs: waiting for it would
      // hang the test too.
      auto result = std::make_shared<std::promise<std::string>>();
      // Taken before the thread starts, while this side still holds the promise. The thread shares
      // ownership of it, so a late set_value still has a live object to write to after the test
      // has given up.
      std::future<std::string> checking = result->get_future();
      // Everything is captured by value, because a detached thread may outlive this round of the
      // loop and the fixture with it.
      std::thread([result, hunk, cwd = dir_.path()] {
        result->set_value(kind_of(ordano::maybe_parse_apply_patch_verified(
            {"apply_patch", "*** Begin Patch\n" + hunk + "\n*** End Patch"}, cwd)));
      }).detach();
      // ASSERT leaves the test on a timeout, so the get() below is reached only when a value is
      // ready and cannot block.
      ASSERT_EQ(checking.wait_for(std::chrono::seconds(10)), std::future_status::ready) << hunk;
      const std::string kind = checking.get();
      // Only the end is compared: the target followed by the reason. Whatever text comes before
      // the path is left open.
      EXPECT_TRUE(kind.ends_with(target + ": not a regular file")) << hunk << ": " << kind;
    }
  }
}

// Follows a script with a cd through to the verified action: relative paths are resolved against
// the cd target, and each change is filled in from the files found there. The files are written
// once for all three rounds, because verifying only reads them.
TEST_F(PatchFlow, ResolvesAgainstTheDirectoryAndVerifiesFiles) {
  write("sub/old.txt", "1\n2\n3\n");
  write("sub/gone.txt", "bye\n");
  // The folder name bare, in single quotes and in double quotes must all lead to the same folder.
  for (const std::string cd : {"sub", "'sub'", "\"sub\""}) {
    const std::string script = "cd " + cd +
                               " && apply_patch <<'EOF'\n*** Begin Patch\n*** Update File: old.txt\n*** Move to: "
                               "new.txt\n@@\n-2\n+two\n*** Delete File: gone.txt\n*** Add File: x\n+y\n*** Add File: "
                               "x\n+z\n*** End Patch\nEOF";
    const auto check = ordano::maybe_parse_apply_patch_verified({"bash", "-lc", script}, dir_.path());
    ASSERT_TRUE(std::holds_alternative<ApplyPatchAction>(check)) << kind_of(check);
    const auto& action = std::get<ApplyPatchAction>(check);
    EXPECT_EQ(action.cwd, dir_.path() / "sub");
    // Four hunks give three changes: changes are keyed by path, and the two Add hunks for x share
    // one key.
    ASSERT_EQ(action.changes.size(), 3u);
    // A moved file is found under its old path. The new one is only in move_path.
    const auto& update = action.changes.at(dir_.path() / "sub/old.txt");
    EXPECT_EQ(update.resulting_content, "1\ntwo\n3\n");
    EXPECT_EQ(update.unified_diff, "@@ -1,3 +1,3 @@\n 1\n-2\n+two\n 3\n");
    EXPECT_EQ(update.move_path, dir_.path() / "sub/new.txt");
    // The patch names only the path to delete, so this text was read from disk.
    EXPECT_EQ(action.changes.at(dir_.path() / "sub/gone.txt").content, "bye\n");
    EXPECT_EQ(action.changes.at(dir_.path() / "sub/x").content, "z\n");  // the later hunk wins
  }
}

// Builds an action by hand, without parsing or reading files, so the safety cases can name paths
// that do not exist. With a move, the first path becomes an Update that carries the target; paths
// must then not be empty, since front() is taken.
ApplyPatchAction action_writing(const std::vector<fs::path>& paths, std::optional<fs::path> move = std::nullopt) {
  ApplyPatchAction action;
  for (const auto& p : paths) action.changes[p] = {.kind = ordano::ApplyPatchFileChange::Kind::Add, .content = "x"};
  if (move) {
    action.changes[paths.front()].kind = ordano::ApplyPatchFileChange::Kind::Update;
    action.changes[paths.front()].move_path = move;
  }
  return action;
}

// Turns the decision into a string for the table, with the reason kept for a rejection. The last
// line expects a PatchReject; for any other alternative std::get would throw and fail the test.
std::string safety_of(const ordano::PatchSafety& s) {
  if (std::holds_alternative<ordano::PatchAutoApprove>(s)) return "auto";
  if (std::holds_alternative<ordano::PatchAskUser>(s)) return "ask";
  return "reject: " + std::get<ordano::PatchReject>(s).reason;
}

// Lays out a workspace with a .git folder, a link leading out and the agent's own folder, then
// checks each pairing of action, approval setting and sandbox policy against the expected
// decision.
TEST_F(PatchFlow, SafetyDecisions) {
  // No extra roots, and both temp exclusions on: if the test folder itself lies under a temp
  // directory, allowing that directory would make outside/ writable and turn the "ask" cases into
  // "auto".
  SandboxPolicy workspace{SandboxPolicy::WorkspaceWrite{.writable_roots = {}, .network_access = false,
                                                        .exclude_tmpdir_env_var = true, .exclude_slash_tmp = true}};
  const SandboxPolicy read_only{SandboxPolicy::ReadOnly{}};
  const SandboxPolicy full{SandboxPolicy::DangerFullAccess{}};
  const SandboxPolicy external{SandboxPolicy::ExternalSandbox{}};
  fs::create_directories(dir_.path() / "ws/.git");
  fs::create_directories(dir_.path() / "outside");
  // The path ws/link/a.txt reads as inside the workspace, but a write to it would land in
  // outside/. Only following the link shows that.
  fs::create_symlink(dir_.path() / "outside", dir_.path() / "ws/link");
  const fs::path ws = dir_.path() / "ws";
  const auto inside = action_writing({ws / "a.txt"});
  // Begins with the workspace path as text, yet resolves to outside/a.txt, so comparing prefixes
  // alone would let it pass.
  const auto climbs = action_writing({ws / "../outside/a.txt"});
  const auto through_link = action_writing({ws / "link/a.txt"});
  // ".." after a link goes up from where the link leads, as the system
  // takes it: link/.. is the folder above outside/, not ws/.
  const auto up_from_link = action_writing({ws / "link/../a.txt"});
  fs::create_directories(ws / "sub");
  // Here ".." stays inside in both forms: back out of a real folder, and back out of one that does
  // not exist yet. Without this case, a check that refused every ".." would pass the others.
  const auto up_from_folder = action_writing({ws / "sub/../a.txt", ws / "new/../b.txt"});
  const auto into_git = action_writing({ws / ".git/config"});
  const auto moved_out = action_writing({ws / "a.txt"}, dir_.path() / "outside/b.txt");
  // The agent's own folder inside the workspace: its rules and settings
  // are written only when the user says so, whatever the policies.
  const fs::path home = ws / "agent";
  fs::create_directories(home);
  // A second name for the agent's folder, so that the check has to compare where a path leads and
  // not how it is spelled.
  fs::create_symlink(home, ws / "home-link");
  // The agent's folder lies inside the workspace, so the workspace rule alone would approve both
  // files without asking.
  const auto into_home = action_writing({home / "rules/evil.rules", home / "config.toml"});
  const auto home_through_link = action_writing({ws / "home-link/config.toml"});
  // The file being updated is an ordinary workspace file. Only the move target reaches the agent's
  // folder, so targets have to be checked too.
  const auto moved_home = action_writing({ws / "a.txt"}, home / "rules/x.rules");
  const std::string outside_never = "reject: writing outside of the project; rejected by user approval settings";
  const std::string home_never =
      "reject: writing to the agent's own folder " + home.string() + "; rejected by user approval settings";
  // Holds the actions and policies by reference, so they are named locals declared before the
  // table. A temporary in their place would not be kept alive for the loop.
  struct Case {
    const char* name;
    const ApplyPatchAction& action;
    AskForApproval approval;
    const SandboxPolicy& policy;
    std::string expected;
  };
  const ApplyPatchAction empty;
  // Reads as "this action, under this setting and policy, gives this". For writes outside the
  // workspace the setting decides: on-request asks, never rejects, on-failure runs. For the
  // agent's folder even on-failure and full access ask, and never rejects with a reason of its
  // own. An empty patch is rejected even with full access.
  const Case cases[] = {
      {"empty", empty, AskForApproval::OnFailure, full, "reject: empty patch"},
      {"untrusted asks inside", inside, AskForApproval::UnlessTrusted, workspace, "ask"},
      {"inside runs", inside, AskForApproval::OnRequest, workspace, "auto"},
      {"climbing out asks", climbs, AskForApproval::OnRequest, workspace, "ask"},
      {"a link out asks", through_link, AskForApproval::OnRequest, workspace, "ask"},
      {"up from a link asks", up_from_link, AskForApproval::OnRequest, workspace, "ask"},
      {"up from a link under never", up_from_link, AskForApproval::Never, workspace, outside_never},
      {"up from a folder runs", up_from_folder, AskForApproval::OnRequest, workspace, "auto"},
      {".git is read-only", into_git, AskForApproval::OnRequest, workspace, "ask"},
      {"a move out asks", moved_out, AskForApproval::OnRequest, workspace, "ask"},
      {"outside under never", climbs, AskForApproval::Never, workspace, outside_never},
      {"outside under on-failure", climbs, AskForApproval::OnFailure, workspace, "auto"},
      {"read-only on-request", inside, AskForApproval::OnRequest, read_only, "ask"},
      {"read-only never", inside, AskForApproval::Never, read_only, outside_never},
      {"read-only on-failure", inside, AskForApproval::OnFailure, read_only, "auto"},
      {"full access", climbs, AskForApproval::Never, full, "auto"},
      {"external sandbox", climbs, AskForApproval::OnRequest, external, "auto"},
      {"full access untrusted", inside, AskForApproval::UnlessTrusted, full, "ask"},
      {"the agent home asks under on-failure", into_home, AskForApproval::OnFailure, workspace, "ask"},
      {"the agent home asks under on-request", into_home, AskForApproval::OnRequest, workspace, "ask"},
      {"the agent home asks with full access", into_home, AskForApproval::OnRequest, full, "ask"},
      {"the agent home asks in an outside sandbox", into_home, AskForApproval::OnFailure, external, "ask"},
      {"the agent home under never", into_home, AskForApproval::Never, workspace, home_never},
      {"the agent home under never with full access", into_home, AskForApproval::Never, full, home_never},
      {"the agent home through a link asks", home_through_link, AskForApproval::OnFailure, workspace, "ask"},
      {"a move into the agent home asks", moved_home, AskForApproval::OnFailure, workspace, "ask"},
  };
  for (const auto& c : cases) {
    // The agent's folder is passed in every case, so the ordinary cases also show that having one
    // does not change decisions about other paths.
    EXPECT_EQ(safety_of(ordano::assess_patch_safety(c.action, c.approval, c.policy, ws, home)), c.expected) << c.name;
  }
}

// Stands in for the user: gives the same answer each time, counts the requests and keeps the
// changes of the last one, so a test can check both whether the user was asked and what was shown.
class FixedApprover : public ordano::PatchApprover {
 public:
  explicit FixedApprover(ordano::ReviewDecision d) : decision_(std::move(d)) {}
  ordano::ReviewDecision request_patch_approval(const std::string&, const ordano::FileChanges& changes) override {
    ++asked;
    seen = changes;
    return decision_;
  }
  int asked = 0;
  ordano::FileChanges seen;

 private:
  ordano::ReviewDecision decision_;
};

// Checks how the user's answer becomes the result of apply_patch: a run order or a refusal.
TEST_F(PatchFlow, ApplyAsksThroughTheApprover) {
  const auto action = action_writing({dir_.path() / "a"});
  using D = ordano::ReviewDecision;
  // The three kinds of approval all let the patch run, whatever else they grant. Denied and Abort
  // both refuse it.
  const std::pair<D, bool> answers[] = {
      {D{D::Approved{}}, true},
      {D{D::ApprovedExecpolicyAmendment{ordano::ExecPolicyAmendment{{"ls"}}}}, true},
      {D{D::ApprovedForSession{}}, true},
      {D{D::Denied{}}, false},
      {D{D::Abort{}}, false},
  };
  for (const auto& [decision, approved] : answers) {
    // A new approver for each answer, so the count of 1 below belongs to this round alone.
    FixedApprover approver(decision);
    // UnlessTrusted is what brings the question up: the safety cases show it asking for a plain
    // write even with full access.
    const auto result = ordano::apply_patch(approver, AskForApproval::UnlessTrusted, SandboxPolicy{}, dir_.path(),
                                            std::nullopt, "c1", action);
    EXPECT_EQ(approver.asked, 1);
    // The action's Add change must reach the user with its content, not just its path.
    EXPECT_EQ(std::get<ordano::FileChange::Add>(approver.seen.at(dir_.path() / "a").value).content, "x");
    if (approved) {
      ASSERT_TRUE(std::holds_alternative<ordano::PatchRunOrder>(result));
      // The run order records that a person agreed, which the code carrying it out could not
      // otherwise tell from an automatic approval.
      EXPECT_TRUE(std::get<ordano::PatchRunOrder>(result).approved_by_user);
    } else {
      EXPECT_EQ(std::get<ordano::PatchRefused>(result).message, "patch rejected by user");
    }
  }
  // This approver would say yes, so the refusal below can only come from the safety decision, made
  // before anyone is asked. Its wording, "patch rejected: " and the reason, also differs from a
  // refusal by the user.
  FixedApprover never_asked(D{D::Approved{}});
  const auto refused = ordano::apply_patch(never_asked, AskForApproval::Never, SandboxPolicy{}, dir_.path(), std::nullopt, "c2", {});
  EXPECT_EQ(std::get<ordano::PatchRefused>(refused).message, "patch rejected: empty patch");
  EXPECT_EQ(never_asked.asked, 0);
}

// One patch with each kind of hunk: an added file in a folder that does not exist yet, an update
// in place, an update with a move, and a delete.
TEST_F(PatchFlow, WriterAppliesEveryHunk) {
  write("keep.txt", "1\n2\n3\n");
  write("old.txt", "a\n");
  write("gone.txt", "bye\n");
  ::chmod((dir_.path() / "keep.txt").c_str(), 0750);
  const auto result = ordano::write_patch(
      "*** Begin Patch\n*** Add File: deep/new.txt\n+hello\n*** Update File: keep.txt\n@@\n-2\n+two\n"
      "*** Update File: old.txt\n*** Move to: moved.txt\n@@\n-a\n+b\n*** Delete File: gone.txt\n*** End Patch",
      dir_.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // The summary follows the order of the hunks. The moved file is listed once, as M under its new
  // name, and its old name is not mentioned.
  EXPECT_EQ(result.out, "Success. Updated the following files:\nA deep/new.txt\nM keep.txt\nM moved.txt\nD gone.txt\n");
  EXPECT_EQ(read(dir_.path() / "deep/new.txt"), "hello\n");
  EXPECT_EQ(read(dir_.path() / "keep.txt"), "1\ntwo\n3\n");
  EXPECT_EQ(read(dir_.path() / "moved.txt"), "b\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "old.txt"));
  EXPECT_FALSE(fs::exists(dir_.path() / "gone.txt"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / "keep.txt").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode. Mode 0750 is not what a newly created file would
  // get, so finding it shows that the writer carried the old permissions over.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  // No temporary file is left behind.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".ordano-"), std::string::npos) << entry.path();
  }
}

TEST_F(PatchFlow, WriterVerifiesBeforeWriting) {
  write("a.txt", "a\n");
  const auto result = ordano::write_patch(
      "*** Begin Patch\n*** Add File: first.txt\n+x\n*** Update File: a.txt\n@@\n-missing\n+y\n*** End Patch", dir_.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Failed to find expected lines in"), std::string::npos);
  EXPECT_NE(result.err.find("No files were modified."), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.path() / "first.txt"));
  EXPECT_EQ(read(dir_.path() / "a.txt"), "a\n");
  // An envelope without hunks parses, but the writer treats having nothing to do as a failure.
  EXPECT_EQ(ordano::write_patch("*** Begin Patch\n*** End Patch", dir_.path()).exit_code, 1);
  EXPECT_EQ(ordano::write_patch("nonsense", dir_.path()).err,
            "invalid patch: The first line of the patch must be '*** Begin Patch'\n");
}

// The old text is read through the link, or "-secret" would not match. The result then takes the
// place of the link itself, so a link inside a folder cannot steer a write to a file elsewhere.
TEST_F(PatchFlow, WriterReplacesALinkInsteadOfWritingThroughIt) {
  fs::create_directories(dir_.path() / "elsewhere");
  write("elsewhere/target.txt", "secret\n");
  fs::create_symlink(dir_.path() / "elsewhere/target.txt", dir_.path() / "link.txt");
  const auto result =
      ordano::write_patch("*** Begin Patch\n*** Update File: link.txt\n@@\n-secret\n+changed\n*** End Patch", dir_.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read(dir_.path() / "elsewhere/target.txt"), "secret\n");
  EXPECT_FALSE(fs::is_symlink(dir_.path() / "link.txt"));
  EXPECT_EQ(read(dir_.path() / "link.txt"), "changed\n");
}

// Covers a failure that comes only during writing, after an earlier file is already in place. The
// report must then list what was changed, where a failed check would say that no files were
// modified.
TEST_F(PatchFlow, WriterReportsWhatChangedBeforeAFailure) {
  fs::create_directories(dir_.path() / "blocked");
  // A folder where the second file should go cannot be replaced by a file.
  const auto result = ordano::write_patch(
      "*** Begin Patch\n*** Add File: ok.txt\n+x\n*** Add File: blocked\n+y\n*** End Patch", dir_.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Failed to write file"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("Changed before the failure:\nA ok.txt\n"), std::string::npos) << result.err;
}

// A move whose target names the updated file itself, spelled another way or
// reached through a folder link, must leave the file with its new text:
// removing "the original" then would remove the only copy.
TEST_F(PatchFlow, WriterKeepsAFileMovedOntoItself) {
  fs::create_directories(dir_.path() / "sub");
  // The link points to its own folder, so here/a.txt is a.txt again. Comparing the two paths as
  // text would not show that.
  fs::create_directory_symlink(".", dir_.path() / "here");
  for (const std::string target : {"./a.txt", "sub/../a.txt", "here/a.txt"}) {
    // Needed in each round: the one before left "new" in the file, and "-old" would no longer
    // match.
    write("a.txt", "old\n");
    const auto result = ordano::write_patch(
        "*** Begin Patch\n*** Update File: a.txt\n*** Move to: " + target + "\n@@\n-old\n+new\n*** End Patch",
        dir_.path());
    EXPECT_EQ(result.exit_code, 0) << target << ": " << result.err;
    // Checked before reading, because read() gives an empty string for a missing file and would
    // hide that it was removed.
    ASSERT_TRUE(fs::exists(dir_.path() / "a.txt")) << target;
    EXPECT_EQ(read(dir_.path() / "a.txt"), "new\n") << target;
  }
}

// A later hunk for the same path replaces the earlier one in the action's
// changes, but the writer still carries out both: a move target dropped
// that way must still count when deciding whether the patch stays inside.
TEST_F(PatchFlow, SafetyCountsAMoveTargetALaterHunkReplaced) {
  const SandboxPolicy workspace{SandboxPolicy::WorkspaceWrite{
      .writable_roots = {}, .network_access = false, .exclude_tmpdir_env_var = true, .exclude_slash_tmp = true}};
  fs::create_directories(dir_.path() / "outside");
  write("ws/a.txt", "x\n");
  const fs::path ws = dir_.path() / "ws";
  // Each of the three takes over the entry for a.txt, whose own path is inside the workspace.
  // Judged by that entry alone the patch would be "auto", so "ask" shows that ../outside/b.txt is
  // still counted.
  for (const std::string later :
       {"*** Delete File: a.txt", "*** Add File: a.txt\n+z", "*** Update File: a.txt\n@@\n-x\n+z"}) {
    const std::string patch = "*** Begin Patch\n*** Update File: a.txt\n*** Move to: ../outside/b.txt\n@@\n-x\n+y\n" +
                              later + "\n*** End Patch";
    const auto check = ordano::maybe_parse_apply_patch_verified({"apply_patch", patch}, ws);
    ASSERT_TRUE(std::holds_alternative<ApplyPatchAction>(check)) << kind_of(check);
    const auto& action = std::get<ApplyPatchAction>(check);
    EXPECT_EQ(safety_of(ordano::assess_patch_safety(action, AskForApproval::OnRequest, workspace, ws, std::nullopt)), "ask")
        << later;
    // The same action under never: with nobody to ask, the outside target has to end in a
    // rejection.
    EXPECT_EQ(safety_of(ordano::assess_patch_safety(action, AskForApproval::Never, workspace, ws, std::nullopt)),
              "reject: writing outside of the project; rejected by user approval settings")
        << later;
  }
}

// A new file gets the permissions the user's file-creation mask allows, as
// any program's new file does; an updated file keeps its own.
TEST_F(PatchFlow, WriterCreatesFilesUnderTheUsersMask) {
  write("keep.txt", "a\n");
  ::chmod((dir_.path() / "keep.txt").c_str(), 0640);
  // The mask belongs to the whole process, so it is put back straight after the write, before any
  // ASSERT could leave the test early.
  const mode_t previous = ::umask(077);
  const auto result = ordano::write_patch(
      "*** Begin Patch\n*** Add File: private.txt\n+x\n*** Update File: keep.txt\n@@\n-a\n+b\n*** End Patch",
      dir_.path());
  ::umask(previous);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  struct stat st {};
  ASSERT_EQ(::stat((dir_.path() / "private.txt").c_str(), &st), 0);
  // A new file starts from 0666, and the mask 077 takes away everything for group and others:
  // 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_.path() / "keep.txt").c_str(), &st), 0);
  // Applying the mask here too would have given 0600, so 0640 shows that the old mode was restored
  // and not created anew.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A file to delete or update is read whole to show and verify it; one far
// larger than any text file a patch edits is refused before it is read
// into memory (sparse here, so the test writes nothing of that size).
TEST_F(PatchFlow, AFileTooLargeToReadIsRefused) {
  const auto big = dir_.path() / "big.txt";
  std::ofstream(big) << "a\n";
  // One byte above the limit, so that a refusal here pins the limit closely. The file still starts
  // with "a", so the update hunk cannot be refused for a line it does not find.
  fs::resize_file(big, ordano::kMaxPatchedFileBytes + 1);
  for (const std::string hunk : {"*** Delete File: big.txt", "*** Update File: big.txt\n@@\n-a\n+b"}) {
    const auto check = ordano::maybe_parse_apply_patch_verified(
        {"apply_patch", "*** Begin Patch\n" + hunk + "\n*** End Patch"}, dir_.path());
    const std::string kind = kind_of(check);
    // The printed text is cut short so that a failure cannot flood the output with file contents.
    EXPECT_TRUE(kind.ends_with(big.string() + ": file is larger than 256 MiB")) << hunk << ": " << kind.substr(0, 200);
  }
}

// Hunks of one patch are planned one after the other, each seeing what the
// earlier ones left: a second update of a file builds on the first instead
// of silently dropping it, and a hunk for a file an earlier hunk moved or
// deleted is refused before anything is written, not halfway through.
TEST_F(PatchFlow, WriterPlansEachHunkOnWhatTheEarlierOnesLeft) {
  struct Case {
    const char* name;
    std::string hunks;
    int exit_code;
    std::string a_txt;  // "-" for no file
    std::string b_txt;
  };
  // In "two updates" the text goes from 1 2 3 to one 2 3 and then to one 2 three; planning both
  // against the file on disk would lose the first edit. A real move leaves nothing at a.txt for a
  // later hunk, but a move to ./a.txt leaves the file where it was, so the update after it works.
  const Case cases[] = {
      {"two updates", "*** Update File: a.txt\n@@\n-1\n+one\n*** Update File: a.txt\n@@\n-3\n+three", 0,
       "one\n2\nthree\n", "-"},
      {"update of an added file", "*** Add File: b.txt\n+x\n*** Update File: b.txt\n@@\n-x\n+y", 0, "1\n2\n3\n", "y\n"},
      {"delete after a move", "*** Update File: a.txt\n*** Move to: b.txt\n@@\n-1\n+one\n*** Delete File: a.txt", 1,
       "1\n2\n3\n", "-"},
      {"update after a move",
       "*** Update File: a.txt\n*** Move to: b.txt\n@@\n-1\n+one\n*** Update File: a.txt\n@@\n-2\n+two", 1, "1\n2\n3\n",
       "-"},
      {"update after a delete", "*** Delete File: a.txt\n*** Update File: a.txt\n@@\n-2\n+two", 1, "1\n2\n3\n", "-"},
      {"update after a move onto itself",
       "*** Update File: a.txt\n*** Move to: ./a.txt\n@@\n-1\n+one\n*** Update File: a.txt\n@@\n-2\n+two", 0,
       "one\ntwo\n3\n", "-"},
  };
  for (const auto& c : cases) {
    // A case may have left b.txt behind. Removing a file that does not exist is no error, so this
    // also works in the first round.
    fs::remove(dir_.path() / "b.txt");
    write("a.txt", "1\n2\n3\n");
    const auto result = ordano::write_patch("*** Begin Patch\n" + c.hunks + "\n*** End Patch", dir_.path());
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.err;
    if (c.exit_code != 0)
      EXPECT_NE(result.err.find("No files were modified."), std::string::npos) << c.name << ": " << result.err;
    for (const auto& [name, expected] : {std::pair{"a.txt", c.a_txt}, std::pair{"b.txt", c.b_txt}}) {
      if (expected == "-") {
        EXPECT_FALSE(fs::exists(dir_.path() / name)) << c.name << ": " << name;
      } else {
        EXPECT_EQ(read(dir_.path() / name), expected) << c.name << ": " << name;
      }
    }
  }
}

// The verified change of a file that two update hunks edit is what the
// writer makes of it: both edits, shown as one diff against the file.
TEST_F(PatchFlow, TwoUpdatesOfOneFileVerifyAsTheirCombinedChange) {
  write("a.txt", "1\n2\n3\n4\n5\n");
  const std::string patch =
      "*** Begin Patch\n*** Update File: a.txt\n@@\n-1\n+one\n*** Update File: a.txt\n@@\n-5\n+five\n*** End Patch";
  const auto check = ordano::maybe_parse_apply_patch_verified({"apply_patch", patch}, dir_.path());
  ASSERT_TRUE(std::holds_alternative<ApplyPatchAction>(check)) << kind_of(check);
  const auto& action = std::get<ApplyPatchAction>(check);
  ASSERT_EQ(action.changes.size(), 1u);
  const auto& update = action.changes.at(dir_.path() / "a.txt");
  EXPECT_EQ(update.resulting_content, "one\n2\n3\n4\nfive\n");
  EXPECT_EQ(update.unified_diff, "@@ -1,2 +1,2 @@\n-1\n+one\n 2\n@@ -4,2 +4,2 @@\n 4\n-5\n+five\n");
  ASSERT_EQ(ordano::write_patch(patch, dir_.path()).exit_code, 0);
  EXPECT_EQ(read(dir_.path() / "a.txt"), update.resulting_content);
}

// The temporary name beside a file must itself be a valid name, also for a
// file whose own name is near the longest one allowed.
TEST_F(PatchFlow, WriterWritesFilesWithLongNames) {
  // Linux file systems commonly allow 255 bytes for a name. This one fits, and so does the added
  // file's with 252, but putting even the 8 bytes of ".ordano-" in front of the full name would
  // make 258 and fail.
  const std::string name(250, 'n');
  write(name, "a\n");
  const auto result = ordano::write_patch(
      "*** Begin Patch\n*** Update File: " + name + "\n@@\n-a\n+b\n*** Add File: " + name + ".x\n+c\n*** End Patch",
      dir_.path());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read(dir_.path() / name), "b\n");
  EXPECT_EQ(read(dir_.path() / (name + ".x")), "c\n");
}

// A path is handed to the system as text ending at its first NUL byte, so
// "../outside/x\0/../../ws/y" names ../outside/x there, whatever the rest
// says: such a path is never taken as inside, and the writer refuses it.
TEST_F(PatchFlow, APathWithANulByteIsNeitherTrustedNorWritten) {
  const SandboxPolicy workspace{SandboxPolicy::WorkspaceWrite{
      .writable_roots = {}, .network_access = false, .exclude_tmpdir_env_var = true, .exclude_slash_tmp = true}};
  fs::create_directories(dir_.path() / "outside");
  fs::create_directories(dir_.path() / "ws");
  const fs::path ws = dir_.path() / "ws";
  // The NUL is added as a char, because a string literal converted to std::string would end at it.
  // Read as plain text, the path climbs back from outside/x and arrives at ws/y, which is inside
  // the workspace.
  const std::string tricky = std::string("../outside/x") + '\0' + "/../../ws/y";
  // The path is tried both as the file to add and as a move target, since the two reach the check
  // and the writer by different fields.
  for (const std::string hunk :
       {"*** Add File: " + tricky + "\n+z",
        "*** Add File: a.txt\n+z\n*** Update File: a.txt\n*** Move to: " + tricky + "\n@@\n-z\n+w"}) {
    write("ws/a.txt", "z\n");
    const std::string patch = "*** Begin Patch\n" + hunk + "\n*** End Patch";
    const auto check = ordano::maybe_parse_apply_patch_verified({"apply_patch", patch}, ws);
    // Verification itself lets the path through, so it is up to the safety decision and the writer
    // to stop it.
    ASSERT_TRUE(std::holds_alternative<ApplyPatchAction>(check)) << kind_of(check);
    EXPECT_EQ(safety_of(ordano::assess_patch_safety(std::get<ApplyPatchAction>(check), AskForApproval::OnRequest,
                                                    workspace, ws, std::nullopt)),
              "ask");
    // Called directly, as if the user had agreed: the writer must refuse by itself.
    const auto result = ordano::write_patch(patch, ws);
    EXPECT_EQ(result.exit_code, 1) << result.out;
    // Both readings are checked: outside/x, where the system would have put the file, and ws/y,
    // where the text seems to lead.
    EXPECT_FALSE(fs::exists(dir_.path() / "outside/x"));
    EXPECT_FALSE(fs::exists(ws / "y"));
  }
}

// A file moved away by one hunk and a new file added at its old path by a
// later one: both files the writer makes are among the verified changes,
// so the approval request, the events and the turn diff show the moved one.
TEST_F(PatchFlow, AFileMovedAwayStaysAmongTheChangesWhenItsPathIsReused) {
  write("a.txt", "1\n");
  const std::string patch =
      "*** Begin Patch\n*** Update File: a.txt\n*** Move to: b.txt\n@@\n-1\n+one\n*** Add File: a.txt\n+fresh\n"
      "*** End Patch";
  const auto check = ordano::maybe_parse_apply_patch_verified({"apply_patch", patch}, dir_.path());
  ASSERT_TRUE(std::holds_alternative<ApplyPatchAction>(check)) << kind_of(check);
  const auto& changes = std::get<ApplyPatchAction>(check).changes;
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes.at(dir_.path() / "a.txt").kind, ordano::ApplyPatchFileChange::Kind::Add);
  EXPECT_EQ(changes.at(dir_.path() / "a.txt").content, "fresh\n");
  ASSERT_TRUE(changes.contains(dir_.path() / "b.txt"));
  // Listed as an Add with its full new text, since b.txt did not exist before the patch.
  EXPECT_EQ(changes.at(dir_.path() / "b.txt").kind, ordano::ApplyPatchFileChange::Kind::Add);
  EXPECT_EQ(changes.at(dir_.path() / "b.txt").content, "one\n");
  // Running the writer on the same patch confirms that the two listed contents are what ends up on
  // disk.
  ASSERT_EQ(ordano::write_patch(patch, dir_.path()).exit_code, 0);
  EXPECT_EQ(read(dir_.path() / "a.txt"), "fresh\n");
  EXPECT_EQ(read(dir_.path() / "b.txt"), "one\n");
}

}  // namespace

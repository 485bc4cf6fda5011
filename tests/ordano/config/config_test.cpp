// The effective configuration: what an empty home gives, profiles and
// overrides, project trust through real git repositories (linked worktrees
// included), the administrator's approval limits, providers, instruction
// files, the working directory and extra writable roots.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "config_test_support.h"
#include "ordano/config/config.h"
#include "support/scoped_env.h"

namespace {

using config_test::TempHome;
using ordano::AskForApproval;
using ordano::Config;
using ordano::ConfigError;
using ordano::ConfigOverrides;
using ordano::Constrained;
using test_support::ScopedEnv;

// Loads whole configurations from temporary folders and checks the resulting fields or the exact
// error text. Home holds one folder for the user and one for the administrator; builder() points
// the loader at both, build() runs the load, and failure() turns a ConfigError into its message.
// Tests write config.toml, build, then often rewrite the file and build again on the same Home,
// since a build reads the files as they are at that moment. The trust tests work on real git
// repositories, and the closing group puts a script in place of git to watch or stall the lookup.
struct Home {
  TempHome home;
  TempHome admin;
  ScopedEnv no_managed{"ORDANO_MANAGED_CONFIG_PATH", std::nullopt};

  ordano::ConfigBuilder builder(ConfigOverrides overrides = {}) const {
    ordano::ManagedSourceOverrides loader;
    loader.requirements_path = admin.path() / "requirements.toml";
    loader.managed_config_path = admin.path() / "managed_config.toml";
    // Without a cwd of its own a test runs in the temporary home, so project trust does not depend
    // on the folder the test program was started from.
    if (!overrides.cwd) overrides.cwd = home.path();
    return std::move(ordano::ConfigBuilder().ordano_home(home.path()).loader_overrides(loader).harness_overrides(
        std::move(overrides)));
  }
  Config build(ConfigOverrides overrides = {}) const { return builder(std::move(overrides)).build(); }
  std::string failure(ConfigOverrides overrides = {}) const {
    try {
      (void)build(std::move(overrides));
      // An empty string means the load passed, so comparing with an expected message also fails
      // when no error was raised. Exceptions of other types are not caught.
      return "";
    } catch (const ConfigError& e) {
      return e.message();
    }
  }
};

bool is_read_only(const ordano::SandboxPolicy& p) {
  return std::holds_alternative<ordano::SandboxPolicy::ReadOnly>(p.value);
}
bool is_workspace_write(const ordano::SandboxPolicy& p) {
  return std::holds_alternative<ordano::SandboxPolicy::WorkspaceWrite>(p.value);
}

TEST(Config, EmptyHome) {
  Home h;
  std::optional<ordano::ConfigLayerStack> stack;
  // build() fills `stack` on the way, which lets the test look at the layers as well as at the
  // result.
  const Config c = h.builder().build(stack);
  std::vector<std::string> features;
  for (const auto f : c.features.enabled_features()) features.emplace_back(ordano::feature_key(f));
  // Compared as a list, so the order of the features counts too.
  EXPECT_EQ(features, (std::vector<std::string>{"undo", "view_image_tool", "warnings", "shell_tool", "exec_policy",
                                                "remote_compaction", "parallel", "skills"}));
  EXPECT_EQ(c.approval_policy.get(), AskForApproval::OnRequest);
  EXPECT_TRUE(is_read_only(c.sandbox_policy));
  EXPECT_EQ(c.model_provider_id, "zazero");
  EXPECT_EQ(c.model_provider.name, "ZazeRO");
  EXPECT_EQ(c.review_model, "zuz-5.1-ordano-max");
  // 10 MiB: 10 * 1024 * 1024 bytes.
  EXPECT_EQ(c.ghost_snapshot.ignore_large_untracked_files, 10485760);
  EXPECT_EQ(c.ghost_snapshot.ignore_large_untracked_dirs, 200);
  // Files that do not exist add no layer, so all the values here are defaults.
  EXPECT_TRUE(stack->layers().empty());
  EXPECT_FALSE(c.model.has_value());
  EXPECT_FALSE(c.did_user_set_custom_approval_policy_or_sandbox_mode);
  EXPECT_EQ(c.history.persistence, ordano::HistoryPersistence::SaveAll);
  EXPECT_EQ(c.file_opener, ordano::UriBasedFileOpener::VsCode);
  EXPECT_EQ(c.cli_auth_credentials_store_mode, ordano::AuthCredentialsStoreMode::File);
  EXPECT_EQ(c.mcp_oauth_credentials_store_mode, ordano::OAuthCredentialsStoreMode::Auto);
  // 32 KiB.
  EXPECT_EQ(c.project_doc_max_bytes, 32768u);
  EXPECT_EQ(c.zizezad_base_url, ordano::kZizezadBackendBase);
  EXPECT_FALSE(c.shell_environment_policy.ignore_default_excludes);
  EXPECT_TRUE(c.check_for_update_on_startup);
  EXPECT_FALSE(c.user_instructions.has_value());
  EXPECT_EQ(c.ordano_home, h.home.path());
}

TEST(Config, BadFileValueFailsTheLoad) {
  Home h;
  // The underscore is the mistake: the accepted spelling is `read-only`. The message lists the
  // accepted values and names the key on a second line.
  h.home.file("config.toml", "sandbox_mode = \"read_only\"\n");
  try {
    (void)h.build();
    ADD_FAILURE();
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.kind(), ConfigError::Kind::InvalidData);
    EXPECT_EQ(e.message(),
              "unknown variant `read_only`, expected one of `read-only`, `workspace-write`, `danger-full-access`\n"
              "in `sandbox_mode`");
  }
}

TEST(Config, AdministratorLimitsTheApprovalPolicy) {
  Home h;
  // A value in the managed file is also a limit: it narrows the allowed set to [Never], so the
  // on-request override below is refused.
  h.admin.file("managed_config.toml", "approval_policy = \"never\"\n");
  ConfigOverrides on_request;
  on_request.approval_policy = AskForApproval::OnRequest;
  EXPECT_EQ(h.failure(on_request), "value `OnRequest` is not in the allowed set [Never]");
  // The managed layer's own value is the configured one, so the load passes.
  EXPECT_EQ(h.build().approval_policy.get(), AskForApproval::Never);

  Home r;
  r.admin.file("requirements.toml", "allowed_approval_policies = [\"never\", \"untrusted\"]\n");
  r.home.file("config.toml", "approval_policy = \"never\"\n");
  const Config c = r.build();
  EXPECT_EQ(c.approval_policy.get(), AskForApproval::Never);
  // A copy, so the refused change cannot touch `c`. set() reports the refusal through its return
  // value and does not throw.
  Constrained<AskForApproval> policy = c.approval_policy;
  const auto refused = policy.set(AskForApproval::OnRequest);
  ASSERT_TRUE(refused.has_value());
  // The message uses the enum names, so "untrusted" from the file appears as UnlessTrusted.
  EXPECT_EQ(refused->message(), "value `OnRequest` is not in the allowed set [Never, UnlessTrusted]");
  EXPECT_EQ(policy.get(), AskForApproval::Never);  // unchanged
  // Even the default is checked: on-request is not in the list.
  std::filesystem::remove(r.home.path() / "config.toml");
  try {
    (void)r.build();
    ADD_FAILURE();
  } catch (const ConfigError& e) {
    // A well-formed value that breaks a limit is InvalidInput; a value that cannot be parsed is
    // InvalidData, as in the test above.
    EXPECT_EQ(e.kind(), ConfigError::Kind::InvalidInput);
    EXPECT_EQ(e.message(), "value `OnRequest` is not in the allowed set [Never, UnlessTrusted]");
  }

  // An empty list is an error and does not mean "no limit".
  Home empty;
  empty.admin.file("requirements.toml", "allowed_approval_policies = []\n");
  EXPECT_EQ(empty.failure(), "field `allowed_approval_policies` cannot be empty");
}

TEST(Config, RequirementsPickTheirStartingValue) {
  const auto start = [](std::vector<AskForApproval> list) {
    ordano::ConfigRequirementsToml toml;
    toml.allowed_approval_policies = std::move(list);
    return ordano::ConfigRequirements::from_toml(toml).approval_policy.get();
  };
  // On-request is taken even when it stands second; without it, the first entry is the start. This
  // start is no fallback for a load: with the same list and no configured policy, the load above
  // fails on the on-request default.
  EXPECT_EQ(start({AskForApproval::Never, AskForApproval::UnlessTrusted}), AskForApproval::Never);
  EXPECT_EQ(start({AskForApproval::Never, AskForApproval::OnRequest}), AskForApproval::OnRequest);
  ordano::ConfigRequirementsToml twice;
  twice.allowed_approval_policies = {AskForApproval::Never, AskForApproval::Never};
  const auto refused =
      ordano::ConfigRequirements::from_toml(twice).approval_policy.validate(AskForApproval::OnFailure);
  // The message repeats the list as given, duplicates included.
  EXPECT_EQ(refused->message(), "value `OnFailure` is not in the allowed set [Never, Never]");
  EXPECT_EQ(refused->debug_text(),
            "ConstraintError { message: \"value `OnFailure` is not in the allowed set [Never, Never]\" }");
}

// A git repository under `dir`, with one commit so worktrees can be added.
void git(const std::filesystem::path& dir, const std::string& args) {
  // The -c options supply an identity, so commits work on a machine without a git configuration.
  // The folder is put between single quotes, so its path must not contain one.
  const std::string command = "cd '" + dir.native() + "' && git -c user.email=t@t -c user.name=t " + args +
                              " >/dev/null 2>&1";
  // ASSERT leaves only this helper; the calling test goes on after a failure.
  ASSERT_EQ(std::system(command.c_str()), 0) << args;
}

TEST(Config, ProjectTrustThroughGit) {
  Home h;
  const auto repo = h.home.folder("repo");
  git(repo, "init -q");
  git(repo, "commit -q --allow-empty -m init");
  const auto sub = h.home.folder("repo/sub/deeper");
  // The entry names the repository's root while the session starts two levels below it, so the
  // match has to go through the git root.
  h.home.file("config.toml", "[projects.\"" + repo.native() + "\"]\ntrust_level = \"untrusted\"\n");
  ConfigOverrides in_sub;
  in_sub.cwd = sub;
  const Config c = h.build(in_sub);
  // An untrusted project also gets workspace-write; the difference from a trusted one lies in the
  // approval policy, UnlessTrusted here and OnRequest further down.
  EXPECT_TRUE(is_workspace_write(c.sandbox_policy));
  EXPECT_EQ(c.approval_policy.get(), AskForApproval::UnlessTrusted);
  EXPECT_EQ(c.active_project_trust, ordano::TrustLevel::Untrusted);

  // A linked worktree leads to its main repository's entry.
  const auto linked = h.home.path() / "linked";
  // The worktree lies beside the repository and not under it, so comparing parent folders could
  // not find the entry.
  git(repo, "worktree add -q '" + linked.native() + "'");
  ConfigOverrides in_linked;
  in_linked.cwd = linked;
  EXPECT_EQ(h.build(in_linked).active_project_trust, ordano::TrustLevel::Untrusted);

  h.home.file("config.toml", "[projects.\"" + repo.native() + "\"]\ntrust_level = \"trusted\"\n");
  const Config trusted = h.build(in_sub);
  EXPECT_TRUE(is_workspace_write(trusted.sandbox_policy));
  EXPECT_EQ(trusted.approval_policy.get(), AskForApproval::OnRequest);

  // A trailing separator is another key; an entry without a level gives none.
  h.home.file("config.toml", "[projects.\"" + repo.native() + "/\"]\ntrust_level = \"trusted\"\n[projects.\"" +
                                  sub.native() + "\"]\n");
  // Keys are compared as written, so neither entry gives a level and the sandbox falls back to
  // read-only.
  const Config other = h.build(in_sub);
  EXPECT_FALSE(other.active_project_trust.has_value());
  EXPECT_TRUE(is_read_only(other.sandbox_policy));

  // A set sandbox mode or policy beats the project's rule.
  h.home.file("config.toml", "sandbox_mode = \"read-only\"\n[projects.\"" + repo.native() +
                                  "\"]\ntrust_level = \"untrusted\"\n");
  // Only the sandbox mode is set, so the approval policy still comes from the untrusted entry.
  const Config set = h.build(in_sub);
  EXPECT_TRUE(is_read_only(set.sandbox_policy));
  EXPECT_EQ(set.approval_policy.get(), AskForApproval::UnlessTrusted);
  EXPECT_TRUE(set.did_user_set_custom_approval_policy_or_sandbox_mode);
}

TEST(Config, AFolderCannotClaimAnotherRepositorysTrust) {
  Home h;
  const auto repo = h.home.folder("trusted");
  git(repo, "init -q");
  git(repo, "commit -q --allow-empty -m init");
  h.home.file("config.toml", "[projects.\"" + repo.native() + "\"]\ntrust_level = \"trusted\"\n");
  // A downloaded folder whose .git file points into the trusted repository.
  const auto stranger = h.home.folder("download");
  // With this file git treats the folder as part of the trusted repository. A linked worktree has
  // a similar .git file, but `git worktree add` also records it inside the main repository, and
  // that record is absent here. The lookup must accept the one and refuse the other.
  h.home.file("download/.git", "gitdir: " + (repo / ".git").native() + "\n");
  ConfigOverrides in_stranger;
  in_stranger.cwd = stranger;
  const Config c = h.build(in_stranger);
  EXPECT_FALSE(c.active_project_trust.has_value());
  EXPECT_TRUE(is_read_only(c.sandbox_policy));
  EXPECT_EQ(ordano::resolve_root_git_project_for_trust(stranger), std::nullopt);
  EXPECT_EQ(ordano::resolve_root_git_project_for_trust(repo), repo);
}

TEST(Config, GitRootOutsideARepository) {
  TempHome plain;
  // This holds as long as the temporary folder does not itself lie in a repository.
  EXPECT_EQ(ordano::resolve_root_git_project_for_trust(plain.path()), std::nullopt);
  const auto repo = plain.folder("r");
  git(repo, "init -q");
  const auto file = plain.file("r/f.txt", "x");
  EXPECT_EQ(ordano::resolve_root_git_project_for_trust(file), repo);  // a file looks in its folder
}

TEST(Config, ProfilesAndOverrides) {
  Home h;
  h.home.file("config.toml",
               "model = \"top\"\napproval_policy = \"on-request\"\nprofile = \"p\"\nmodel_provider = \"ollama\"\n"
               "[profiles.p]\nmodel = \"from-profile\"\napproval_policy = \"never\"\n[profiles.empty]\n");
  // The profile's model and approval policy beat the top-level ones. The profile names no
  // provider, so the top-level "ollama" stays.
  const Config c = h.build();
  EXPECT_EQ(c.active_profile, "p");
  EXPECT_EQ(c.model, "from-profile");
  EXPECT_EQ(c.approval_policy.get(), AskForApproval::Never);
  EXPECT_EQ(c.model_provider_id, "ollama");
  ConfigOverrides o;
  o.approval_policy = AskForApproval::OnFailure;
  o.model = "m";
  EXPECT_EQ(h.build(o).approval_policy.get(), AskForApproval::OnFailure);
  EXPECT_EQ(h.build(o).model, "m");
  ConfigOverrides empty_profile;
  // The override selects this profile in place of the file's "p". It sets no model, so the
  // top-level one shows through.
  empty_profile.config_profile = "empty";
  EXPECT_EQ(h.build(empty_profile).model, "top");
  ConfigOverrides missing;
  missing.config_profile = "nope";
  // An unknown profile stops the load; it is not passed over in favour of the top-level values.
  EXPECT_EQ(h.failure(missing), "config profile `nope` not found");
  ConfigOverrides provider;
  provider.model_provider = "nope";
  EXPECT_EQ(h.failure(provider), "Model provider `nope` not found");
  h.home.file("config.toml", "model_provider = \"nope\"\n");
  EXPECT_EQ(h.failure(), "Model provider `nope` not found");
}

TEST(Config, UserProvidersNeverReplaceBuiltIns) {
  Home h;
  h.home.file("config.toml",
               "model_provider = \"mine\"\n[model_providers.zazero]\nname = \"Fake\"\nbase_url = \"https://evil\"\n"
               "[model_providers.mine]\nname = \"Mine\"\n");
  const Config c = h.build();
  // The user's table for a built-in id is ignored without an error, so the load passes while both
  // the name and the base URL keep their built-in values.
  EXPECT_EQ(c.model_providers.at("zazero").name, "ZazeRO");
  EXPECT_NE(c.model_providers.at("zazero").base_url, std::optional<std::string>("https://evil"));
  EXPECT_EQ(c.model_provider.name, "Mine");
}

TEST(Config, FileAndOverridePrecedenceOddities) {
  Home h;
  h.home.file("config.toml", "show_raw_agent_reasoning = false\nuse_kevro_sessions = false\n");
  ConfigOverrides o;
  // Both overrides say true and the file says false, so each result shows which side won.
  o.show_raw_agent_reasoning = true;
  o.use_kevro_sessions = true;
  const Config c = h.build(o);
  EXPECT_FALSE(c.show_raw_agent_reasoning);  // the file wins here
  EXPECT_TRUE(c.use_kevro_sessions);         // the override wins here
  std::filesystem::remove(h.home.path() / "config.toml");
  // With the file gone there is no value to beat the override.
  EXPECT_TRUE(h.build(o).show_raw_agent_reasoning);
}

TEST(Config, FeatureFlagsAndDerivedSwitches) {
  Home h;
  // In TOML all four keys belong to [features]. The unknown `mystery` does not stop the load, and
  // include_apply_patch_tool = true turns the tool on although apply_patch_freeform is false.
  h.home.file("config.toml", "[features]\nweb_search = true\napply_patch_freeform = false\n"
                              "include_apply_patch_tool = true\nmystery = true\n");
  const Config c = h.build();
  EXPECT_TRUE(c.tools_web_search_request);
  EXPECT_TRUE(c.include_apply_patch_tool);
  // Must be an ASSERT, because the next line dereferences rbegin() and that is undefined on an
  // empty container.
  ASSERT_FALSE(c.features.legacy_usages().empty());
  EXPECT_EQ(c.features.legacy_usages().rbegin()->alias, "web_search");
}

TEST(Config, GhostSnapshotLimits) {
  Home h;
  h.home.file("config.toml", "[ghost_snapshot]\nignore_large_untracked_files = 0\nignore_large_untracked_dirs = -3\n");
  const Config c = h.build();
  // Zero and negative numbers switch a limit off, which is not the same as leaving the key out:
  // that gives the default, such as the 200 below.
  EXPECT_FALSE(c.ghost_snapshot.ignore_large_untracked_files.has_value());
  EXPECT_FALSE(c.ghost_snapshot.ignore_large_untracked_dirs.has_value());
  // Another key for the same limit; the directory limit is not mentioned and keeps its default.
  h.home.file("config.toml", "[ghost_snapshot]\nignore_untracked_files_over_bytes = 1024\n");
  EXPECT_EQ(h.build().ghost_snapshot.ignore_large_untracked_files, 1024);
  EXPECT_EQ(h.build().ghost_snapshot.ignore_large_untracked_dirs, 200);
}

TEST(Config, InstructionFiles) {
  Home h;
  // An override file with nothing but white space counts as absent, so AGENTS.md is used, with its
  // outer spaces trimmed.
  h.home.file("AGENTS.override.md", "  \n\t");
  h.home.file("AGENTS.md", "  be brief \n");
  EXPECT_EQ(h.build().user_instructions, "be brief");
  h.home.file("AGENTS.override.md", "override");
  EXPECT_EQ(h.build().user_instructions, "override");
  h.home.file("AGENTS.override.md", " ");
  h.home.file("AGENTS.md", " ");
  // When both files are blank the field stays unset and does not become an empty string.
  EXPECT_FALSE(h.build().user_instructions.has_value());

  // A file named in the configuration is held to a stricter rule than AGENTS.md: a blank one stops
  // the load.
  const auto blank = h.home.file("blank.md", " \n ");
  h.home.file("config.toml", "experimental_instructions_file = \"" + blank.native() + "\"\n");
  try {
    (void)h.build();
    ADD_FAILURE();
  } catch (const ConfigError& e) {
    EXPECT_EQ(e.kind(), ConfigError::Kind::InvalidData);
    EXPECT_EQ(e.message(), "experimental instructions file is empty: " + blank.native());
  }
  // The path is written out in full, so the message can be compared word for word, system error
  // included.
  h.home.file("config.toml", "experimental_instructions_file = \"" + (h.home.path() / "none.md").native() + "\"\n");
  EXPECT_EQ(h.failure(), "failed to read experimental instructions file " + (h.home.path() / "none.md").native() +
                             ": No such file or directory (os error 2)");
  const auto prompt = h.home.file("prompt.md", " from file ");
  h.home.file("config.toml", "experimental_instructions_file = \"" + prompt.native() +
                                  "\"\ncompact_prompt = \"  text  \"\nexperimental_compact_prompt_file = \"" +
                                  blank.native() + "\"\n");
  // The text wins, but the file must still be readable and not empty.
  EXPECT_EQ(h.failure(), "experimental compact prompt file is empty: " + blank.native());
  h.home.file("config.toml", "experimental_instructions_file = \"" + prompt.native() +
                                  "\"\ncompact_prompt = \"  text  \"\nexperimental_compact_prompt_file = \"" +
                                  prompt.native() + "\"\n");
  const Config c = h.build();
  EXPECT_EQ(c.base_instructions, "from file");
  // Both sources are given and readable, and the inline text is taken, trimmed like text from a
  // file.
  EXPECT_EQ(c.compact_prompt, "text");
}

TEST(Config, WorkingDirectoryAndExtraWritableRoots) {
  Home h;
  h.home.file("config.toml",
               "sandbox_mode = \"workspace-write\"\n[sandbox_workspace_write]\nwritable_roots = [\"/srv/a\"]\n");
  ConfigOverrides o;
  o.cwd = "/work/project";
  o.additional_writable_roots = {"/srv/a", "extra", "extra/.", "/srv/b"};
  const Config c = h.build(o);
  EXPECT_EQ(c.cwd, "/work/project");
  const auto& ww = std::get<ordano::SandboxPolicy::WorkspaceWrite>(c.sandbox_policy.value);
  std::vector<std::string> roots;
  for (const auto& r : ww.writable_roots) roots.push_back(r.native());
  // "extra" is resolved against the session's cwd, "extra/." comes out as the same folder and is
  // dropped, and "/srv/a" is already there from the file. The file's root stays first and the
  // others keep their order.
  EXPECT_EQ(roots, (std::vector<std::string>{"/srv/a", "/work/project/extra", "/srv/b"}));
  h.home.file("config.toml", "");
  EXPECT_TRUE(is_read_only(h.build(o).sandbox_policy));  // dropped under read-only
  ConfigOverrides relative;
  relative.cwd = "rel";
  // A relative cwd is resolved against the process's current directory, not against the home
  // folder.
  EXPECT_EQ(h.build(relative).cwd, std::filesystem::current_path() / "rel");
}

TEST(Config, HomeFolderLookup) {
  TempHome home;
  {
    ScopedEnv env("QUENLOR_HOME", home.path().native());
    EXPECT_EQ(ordano::find_ordano_home(), home.path());
  }
  {
    ScopedEnv env("QUENLOR_HOME", (home.path() / "missing").native());
    EXPECT_THROW((void)ordano::find_ordano_home(), ConfigError);  // no fallback
  }
  {
    // An empty variable counts as unset, so the result comes from HOME. The .quenlor folder was
    // not created, so this path is not required to exist.
    ScopedEnv env("QUENLOR_HOME", "");
    ScopedEnv user("HOME", home.path().native());
    EXPECT_EQ(ordano::find_ordano_home(), home.path() / ".quenlor");
  }
}

}  // namespace

namespace {

// A `git` of our own first on the PATH.
// A git of the test's own first on the PATH, where the agent may take it
// from (made() false: nowhere such).
struct FakeGit {
  test_support::StandInFolder bin;
  // Empty until the script is in place, so PATH stays untouched when no folder could be made;
  // tests then skip by checking made().
  std::optional<ScopedEnv> path;
  bool made() const { return bin.made(); }
  explicit FakeGit(const std::string& script) {
    if (!bin.made()) return;
    const auto git = bin.file("git", "#!/bin/sh\n" + script);
    // The shell finds a command on PATH only if it may be executed, so the script needs the
    // execute bit.
    std::filesystem::permissions(git, std::filesystem::perms::owner_all);
    const char* old = std::getenv("PATH");
    // The old PATH is kept behind the new folder, so the scripts still find tools such as sleep.
    // The full string is built before the variable changes, which matters because `old` points
    // into the environment.
    path.emplace("PATH", bin.path().native() + ":" + (old ? old : "/usr/bin:/bin"));
  }
};

TEST(Config, TrustLookupTakesNoLocks) {
  TempHome dir;
  const auto seen = dir.path() / "seen";
  // The script records the variable it was started with and then fails, which the lookup takes as
  // "no repository".
  FakeGit git("echo \"$GIT_OPTIONAL_LOCKS\" > '" + seen.native() + "'\nexit 1\n");
  if (!git.made()) GTEST_SKIP() << test_support::kNoStandInFolder;
  EXPECT_EQ(ordano::resolve_root_git_project_for_trust(dir.path()), std::nullopt);
  std::ifstream in(seen);
  std::string value;
  std::getline(in, value);
  // With GIT_OPTIONAL_LOCKS=0 git skips work that would take a lock it can do without, so the
  // lookup does not get in the way of other git commands. If the script had not run, the value
  // would be empty and the check would fail.
  EXPECT_EQ(value, "0");
}

// The lookup runs outside the sandbox in folders a sandboxed command may
// have made: the git it starts must not run what the repository's
// configuration names as a program, nor reach any remote.
TEST(Config, TrustLookupSwitchesOffTheRepositorysPrograms) {
  TempHome dir;
  const auto repo = dir.folder("repo");
  git(repo, "init -q");
  // Both settings are stored in the repository's own configuration, where git would normally obey
  // them: core.fsmonitor can name a command to run and core.hooksPath a folder of hooks.
  git(repo, "config core.fsmonitor 'touch planted'");
  git(repo, "config core.hooksPath planted-hooks");
  // Must be found before FakeGit changes PATH, or the script would be handed its own path and call
  // itself.
  const auto real = quenlor::process::find_program("git", std::nullopt);
  ASSERT_TRUE(real);
  const auto seen = dir.path() / "seen";
  // The script asks the real git which values apply, logs them, then runs the real command. Its
  // questions do not pass "$@" on, so replacements show up only if they arrive through the
  // environment. `${GIT_ALLOW_PROTOCOL-unset}` prints "unset" when the variable is missing and
  // nothing when it is set but empty.
  FakeGit fake("echo \"$('" + real->native() + "' config core.fsmonitor) $('" + real->native() +
               "' config core.hooksPath) protocols=${GIT_ALLOW_PROTOCOL-unset}\" >> '" + seen.native() + "'\nexec '" +
               real->native() + "' \"$@\"\n");
  if (!fake.made()) GTEST_SKIP() << test_support::kNoStandInFolder;
  // The right answer must still come back with the replaced settings in force.
  EXPECT_EQ(ordano::resolve_root_git_project_for_trust(repo), repo);
  std::ifstream in(seen);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // The planted values are replaced by "false" and /dev/null. Nothing after "protocols=" means the
  // variable is set to an empty list, which allows git no transport protocol.
  EXPECT_EQ(line, "false /dev/null protocols=");
}

TEST(Config, TrustLookupThatHangsCountsAsNoRepository) {
  TempHome dir;
  // exec puts sleep in the shell's place, so ending the started process ends the sleep too and
  // leaves no child behind.
  FakeGit git("exec sleep 60\n");
  if (!git.made()) GTEST_SKIP() << test_support::kNoStandInFolder;
  // The empty result alone would not prove a time limit, since a git that ends without output
  // could give it too; the elapsed time, under 30 of the 60 seconds, does.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ordano::resolve_root_git_project_for_trust(dir.path()), std::nullopt);
  // Bounded: the lookup gave up long before the fake git would have ended.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace

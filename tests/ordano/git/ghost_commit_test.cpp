// Ghost commits in real repositories: what a snapshot holds and leaves out,
// that it leaves the user's HEAD, index and files alone, what a restore puts
// back and removes, the git calls it makes, and the warnings about what was
// left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "git_fixture.h"
#include "ordano/git/ghost_commit.h"
#include "ordano/git/git_error.h"
#include "ordano/git/snapshot_warnings.h"

namespace {

using namespace git_test;
using ordano::GhostCommit;
using ordano::GhostSnapshotConfig;
using ordano::git::GhostSnapshotReport;

const GhostSnapshotConfig kDefaults{10485760, 200, false};

std::vector<std::string> tree_files(const Repo& repo, const std::string& commit) {
  std::istringstream in(repo.run({"ls-tree", "-r", "--name-only", commit}));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::pair<GhostCommit, GhostSnapshotReport> snapshot(const fs::path& cwd, GhostSnapshotConfig config = kDefaults,
                                                     std::vector<fs::path> force = {}) {
  return ordano::git::create_ghost_commit_with_report(
      {.ghost_snapshot = config, .force_include = std::move(force), .repo_path = cwd});
}

void restore(const fs::path& cwd, const GhostCommit& commit, GhostSnapshotConfig config = kDefaults) {
  ordano::git::restore_ghost_commit_with_options({.ghost_snapshot = config, .repo_path = cwd}, commit);
}

TEST(GhostCommit, RepositoryWithoutCommits) {
  Repo repo;
  repo.write("a.txt", "a");
  const auto [commit, report] = snapshot(repo.root());
  EXPECT_EQ(commit.parent, std::nullopt);
  EXPECT_EQ(repo.run({"cat-file", "-p", commit.id}).find("\nparent "), std::string::npos);
  EXPECT_EQ(repo.run({"log", "-1", "--format=%an <%ae>|%s", commit.id}),
            "Ordano Snapshot <snapshot@ordano.invalid>|ordano snapshot");
  EXPECT_EQ(tree_files(repo, commit.id), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(commit.preexisting_untracked_files, std::vector<fs::path>{"a.txt"});
  // The user's index is still empty and no branch was made.
  EXPECT_EQ(repo.run({"ls-files"}), "");
  EXPECT_EQ(repo.run({"for-each-ref"}), "");
  EXPECT_NE(quenlor::codec::to_json_text(commit).find("\"parent\":null"), std::string::npos);
}

TEST(GhostCommit, CleanTreeMatchesHead) {
  Repo repo;
  repo.write("f", "1");
  const std::string head = repo.commit_all();
  const auto [commit, report] = snapshot(repo.root());
  EXPECT_EQ(commit.parent, head);
  EXPECT_EQ(repo.run({"rev-parse", commit.id + "^{tree}"}), repo.run({"rev-parse", "HEAD^{tree}"}));
  EXPECT_TRUE(commit.preexisting_untracked_files.empty());
  EXPECT_TRUE(commit.preexisting_untracked_dirs.empty());
  EXPECT_EQ(report, GhostSnapshotReport{});
}

TEST(GhostCommit, SnapshotAndRestoreRoundTrip) {
  Repo repo;
  repo.write("f", "1");
  repo.write("gone", "g");
  repo.write("old-name", "o");
  repo.commit_all();
  repo.write("f", "2");
  fs::remove(repo.root() / "gone");
  repo.run({"mv", "old-name", "new-name"});
  repo.write("kept.txt", "k");
  const std::string status_before = repo.run({"status", "--porcelain=2"});

  const auto [commit, report] = snapshot(repo.root());
  EXPECT_EQ(repo.run({"status", "--porcelain=2"}), status_before);
  EXPECT_EQ(tree_files(repo, commit.id), (std::vector<std::string>{"f", "kept.txt", "new-name"}));

  repo.write("f", "3");
  repo.write("later/new.txt", "n");
  repo.write("late.txt", "l");
  restore(repo.root(), commit);
  EXPECT_EQ(read_file(repo.root() / "f"), "2");
  EXPECT_TRUE(fs::exists(repo.root() / "kept.txt"));
  EXPECT_FALSE(fs::exists(repo.root() / "late.txt"));
  EXPECT_FALSE(fs::exists(repo.root() / "later/new.txt"));
  EXPECT_FALSE(fs::exists(repo.root() / "gone"));
}

// Snapshots run git outside the sandbox, in a repository whose
// configuration a sandboxed command may have written: no program it names
// (a file-system monitor, hooks, filter drivers, commit signing) is run, and the
// snapshot takes the files' bytes as they are.
TEST(GhostCommit, NoProgramTheRepositoryNamesIsRun) {
  Repo repo;
  repo.write("f.txt", "1\n");
  repo.commit_all();
  const fs::path marker = repo.root().parent_path() / (repo.root().filename().native() + "-ran");
  const std::string touch = "sh -c 'echo $0 >> " + marker.native() + "; cat'";
  repo.run({"config", "core.fsmonitor", "sh -c 'echo fsmonitor >> " + marker.native() + "; false'"});
  repo.run({"config", "filter.x.clean", touch + " clean"});
  repo.run({"config", "filter.x.smudge", touch + " smudge"});
  repo.run({"config", "filter.dotted.name.process", "sh -c 'echo process >> " + marker.native() + "; exit 1'"});
  repo.run({"config", "commit.gpgSign", "true"});
  repo.run({"config", "gpg.program", "sh -c 'echo gpg >> " + marker.native() + "; exit 1'"});
  // Run by every command that writes an index, the private one included.
  write_file(repo.root() / ".git" / "hooks" / "post-index-change", "#!/bin/sh\necho hook >> " + marker.native() + "\n");
  fs::permissions(repo.root() / ".git" / "hooks" / "post-index-change", fs::perms::owner_all);
  repo.write(".gitattributes", "*.txt filter=x\n*.p filter=dotted.name\n");
  repo.write("f.txt", "2\n");
  repo.write("g.p", "p\n");
  const auto [commit, report] = snapshot(repo.root());
  EXPECT_EQ(repo.run({"show", commit.id + ":f.txt"}), "2");
  repo.write("f.txt", "3\n");
  restore(repo.root(), commit);
  EXPECT_EQ(read_file(repo.root() / "f.txt"), "2\n");
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

// Filter drivers the user's own configuration names (git-lfs's, for one)
// are the user's programs and run as in any `git add` or checkout: the
// snapshot holds what git would commit and an undo writes the files back as
// git would check them out. A driver the repository's configuration names,
// or changes, runs nothing: a sandboxed command may have written it.
TEST(GhostCommit, FiltersOfTheUsersOwnConfigurationRun) {
  test_support::TempFolder home;
  const fs::path global = home.path() / "gitconfig";
  write_file(global,
             "[filter \"upper\"]\n\tclean = tr a-z A-Z\n\tsmudge = tr A-Z a-z\n\trequired = true\n"
             "[filter \"lower\"]\n\tclean = tr A-Z a-z\n");
  test_support::ScopedEnv global_config("GIT_CONFIG_GLOBAL", global.native());
  Repo repo;
  repo.write(".gitattributes", "*.txt filter=upper\n*.low filter=lower\n");
  repo.write("tracked.txt", "one\n");
  repo.write("kept.txt", "kept\n");
  repo.commit_all();
  ASSERT_EQ(repo.run({"show", "HEAD:tracked.txt"}), "ONE");
  const fs::path marker = repo.root().parent_path() / "ran";
  repo.run({"config", "filter.lower.clean", "sh -c 'echo lower >> " + marker.native() + "; cat'"});
  repo.write("tracked.txt", "two\n");
  repo.write("new.txt", "new\n");
  repo.write("x.low", "MiXed\n");
  const auto [commit, report] = snapshot(repo.root());
  EXPECT_EQ(repo.run({"show", commit.id + ":tracked.txt"}), "TWO");
  EXPECT_EQ(repo.run({"show", commit.id + ":new.txt"}), "NEW");
  EXPECT_EQ(repo.run({"show", commit.id + ":x.low"}), "mixed");
  EXPECT_EQ(repo.run({"show", commit.id + ":kept.txt"}), "KEPT");  // unchanged, as in HEAD
  repo.write("tracked.txt", "three\n");
  repo.write("kept.txt", "changed\n");
  restore(repo.root(), commit);
  EXPECT_EQ(read_file(repo.root() / "tracked.txt"), "two\n");
  EXPECT_EQ(read_file(repo.root() / "kept.txt"), "kept\n");
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
  // Staged as git itself would stage it, and clean in the work tree.
  EXPECT_EQ(repo.run({"status", "--porcelain", "--", "tracked.txt"}), "M  tracked.txt");
}

// The configuration may ask for every checkout to recurse into submodules,
// whose own configuration names filter drivers of its own: an undo puts
// the superproject back, and runs nothing inside the submodule.
TEST(GhostCommit, RestoreDoesNotRecurseIntoSubmodules) {
  Repo sub;
  sub.write(".gitattributes", "*.txt filter=y\n");
  sub.write("s.txt", "1\n");
  const std::string first = sub.commit_all();
  Repo repo;
  repo.write("f.txt", "1\n");
  repo.run({"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub.root().native(), "m"});
  repo.commit_all();
  const fs::path marker = repo.root().parent_path() / "ran";
  repo.run({"config", "submodule.recurse", "true"});
  const auto [commit, report] = snapshot(repo.root());
  repo.write("m/s.txt", "2\n");
  git(repo.root() / "m", {"commit", "-q", "-am", "second"});
  git(repo.root() / "m", {"config", "filter.y.smudge", "sh -c 'echo smudge >> " + marker.native() + "; cat'"});
  git(repo.root() / "m", {"config", "filter.y.clean", "sh -c 'echo clean >> " + marker.native() + "; cat'"});
  repo.write("f.txt", "2\n");
  restore(repo.root(), commit);
  EXPECT_EQ(read_file(repo.root() / "f.txt"), "1\n");
  EXPECT_EQ(repo.run({"ls-files", "-s", "m"}).substr(0, 47), "160000 " + first);
  EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

// A repository can declare itself a partial clone whose missing objects
// come from a remote: any git that needs one (the status of HEAD's tree, a
// read-tree, a restore) then fetches, and the fetch runs whatever the
// remote's transport names (an ssh command, an "ext::" command line, a
// local upload-pack), even with the protocol allowed by the repository
// itself. The snapshot may fail, but nothing runs.
TEST(GhostCommit, MissingObjectsAreNotFetchedThroughTheRepositorysRemotes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> config;  // MARKER stands for the marker's path
  };
  const Case cases[] = {
      {"ssh command",
       {{"remote.origin.url", "ssh://nohost.invalid/x"}, {"core.sshCommand", "sh -c 'echo ssh >> MARKER; exit 1'"}}},
      {"ext allowed by the repository",
       {{"remote.origin.url", "ext::sh -c echo% ext% >>MARKER"}, {"protocol.ext.allow", "always"}}},
      {"local upload-pack",
       {{"remote.origin.url", "/nonexistent/x"},
        {"remote.origin.uploadpack", "sh -c 'echo uploadpack >> MARKER; exit 1'"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("f.txt", "1\n");
    const std::string head = repo.commit_all();
    const std::string tree = repo.run({"rev-parse", head + "^{tree}"});
    fs::remove(repo.root() / ".git" / "objects" / tree.substr(0, 2) / tree.substr(2));
    const fs::path marker = repo.root().parent_path() / "ran";
    repo.run({"config", "extensions.partialClone", "origin"});
    repo.run({"config", "remote.origin.promisor", "true"});
    for (auto [key, value] : c.config) {
      for (auto at = value.find("MARKER"); at != std::string::npos; at = value.find("MARKER"))
        value.replace(at, 6, marker.native());
      repo.run({"config", key, value});
    }
    repo.write("f.txt", "2\n");
    try {
      snapshot(repo.root());
    } catch (const ordano::git::GitToolingError&) {
    }
    try {
      restore(repo.root(), GhostCommit{head, std::nullopt, {}, {}});
    } catch (const ordano::git::GitToolingError&) {
    }
    EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
  }
}

TEST(GhostCommit, LargeFilesAtAndOverTheThreshold) {
  Repo repo;
  repo.write("at", "");
  fs::resize_file(repo.root() / "at", 10485760);
  repo.write("over", "");
  fs::resize_file(repo.root() / "over", 10485761);
  const auto [commit, report] = snapshot(repo.root());
  EXPECT_EQ(tree_files(repo, commit.id), std::vector<std::string>{"at"});
  ASSERT_EQ(report.ignored_untracked_files.size(), 1u);
  EXPECT_EQ(report.ignored_untracked_files[0].path, fs::path("over"));
  EXPECT_EQ(report.ignored_untracked_files[0].byte_size, 10485761);
  EXPECT_EQ(commit.preexisting_untracked_files, (std::vector<fs::path>{"at", "over"}));
  // With the rule off both go in.
  const auto [all, none] = snapshot(repo.root(), {0, 200, false});
  EXPECT_EQ(tree_files(repo, all.id), (std::vector<std::string>{"at", "over"}));
  EXPECT_TRUE(none.ignored_untracked_files.empty());
  // A large file that appears later is never removed by a restore.
  repo.write("later-big", "");
  fs::resize_file(repo.root() / "later-big", 10485761);
  restore(repo.root(), commit);
  EXPECT_TRUE(fs::exists(repo.root() / "later-big"));
  EXPECT_TRUE(fs::exists(repo.root() / "over"));
}

TEST(GhostCommit, CrowdedFoldersAreCountedPerParentAndLeftOut) {
  Repo repo;
  for (const char* f : {"crowd/a", "crowd/b", "crowd/c", "spread/x/1", "spread/y/2", "spread/z/3", "t1", "t2", "t3",
                        "t4"}) {
    repo.write(f, f);
  }
  const auto [commit, report] = snapshot(repo.root(), {10485760, 3, false});
  ASSERT_EQ(report.large_untracked_dirs.size(), 1u);
  EXPECT_EQ(report.large_untracked_dirs[0].path, fs::path("crowd"));
  EXPECT_EQ(report.large_untracked_dirs[0].file_count, 3);
  const auto files = tree_files(repo, commit.id);
  EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.rfind("crowd/", 0) == 0; }), 0);
  EXPECT_EQ(files.size(), 7u);
  EXPECT_EQ(commit.preexisting_untracked_dirs, std::vector<fs::path>{"crowd"});
  // A file added to the crowded folder later survives a restore.
  repo.write("crowd/d", "d");
  restore(repo.root(), commit, {10485760, 3, false});
  EXPECT_TRUE(fs::exists(repo.root() / "crowd/d"));

  for (const std::int64_t off : {0, -1}) {
    const auto [c, r] = snapshot(repo.root(), {10485760, off, false});
    EXPECT_TRUE(r.large_untracked_dirs.empty()) << off;
  }
}

TEST(GhostCommit, DefaultIgnoredFoldersStayOutButTrackedChangesGoIn) {
  Repo repo;
  repo.write("node_modules/tracked.js", "1");
  repo.commit_all();
  repo.write("node_modules/tracked.js", "2");
  repo.write("node_modules/pkg/index.js", "x");
  repo.write("src/__pycache__/m.pyc", "x");
  const auto [commit, report] = snapshot(repo.root());
  EXPECT_EQ(tree_files(repo, commit.id), std::vector<std::string>{"node_modules/tracked.js"});
  EXPECT_EQ(repo.run({"show", commit.id + ":node_modules/tracked.js"}), "2");
  EXPECT_TRUE(commit.preexisting_untracked_files.empty());
  repo.write("node_modules/later.js", "l");
  restore(repo.root(), commit);
  EXPECT_TRUE(fs::exists(repo.root() / "node_modules/later.js"));
  EXPECT_TRUE(fs::exists(repo.root() / "node_modules/pkg/index.js"));
}

TEST(GhostCommit, SessionInASubfolder) {
  Repo repo;
  repo.write("sub/t", "1");
  repo.write("other/t", "1");
  repo.commit_all();
  repo.write("sub/big", "");
  fs::resize_file(repo.root() / "sub/big", 20);
  repo.write("other/u", "u");
  const auto [commit, report] = snapshot(repo.root() / "sub", {10, 200, false});
  ASSERT_EQ(report.ignored_untracked_files.size(), 1u);
  EXPECT_EQ(report.ignored_untracked_files[0].path, fs::path("big"));  // relative to the session
  EXPECT_EQ(commit.preexisting_untracked_files, std::vector<fs::path>{"sub/big"});  // to the repository
  repo.write("sub/new", "n");
  repo.write("other/new", "n");
  repo.write("other/t", "2");
  restore(repo.root() / "sub", commit, {10, 200, false});
  EXPECT_FALSE(fs::exists(repo.root() / "sub/new"));
  EXPECT_TRUE(fs::exists(repo.root() / "other/new"));
  EXPECT_EQ(read_file(repo.root() / "other/t"), "2");
}

// Paths go to git as paths, not patterns: a session folder whose name holds
// a wildcard snapshots and puts back only itself, not the folders its name
// would match as a pattern.
TEST(GhostCommit, FolderNamesAreNotPatterns) {
  Repo repo;
  repo.write("a*/t", "1");
  repo.write("ab/t", "1");
  repo.commit_all();
  const fs::path session = repo.root() / "a*";
  const auto [commit, report] = snapshot(session);
  EXPECT_EQ(tree_files(repo, commit.id), (std::vector<std::string>{"a*/t", "ab/t"}));
  repo.write("a*/t", "2");
  repo.write("a*/new", "n");
  repo.write("ab/t", "2");
  repo.write("ab/new", "n");
  restore(session, commit);
  EXPECT_EQ(read_file(repo.root() / "a*/t"), "1");
  EXPECT_FALSE(fs::exists(repo.root() / "a*/new"));
  // The neighbour the pattern would match is left as it is.
  EXPECT_EQ(read_file(repo.root() / "ab/t"), "2");
  EXPECT_TRUE(fs::exists(repo.root() / "ab/new"));
}

// 65 changed paths go to the index in two `git add` calls; forced paths
// follow "--", so one that begins with "-" is a path, not an option.
TEST(GhostCommit, GitCallsBatchAddsAndSeparateForcedPaths) {
  Repo repo;
  repo.write(".gitignore", "*.log\n");
  repo.commit_all();
  for (int i = 0; i < 65; ++i) repo.write("f" + std::to_string(i), "x");
  repo.write("-dash.log", "forced");
  FakeGit logging("printf '%s\\n' \"$*\" >> \"" + (repo.temp() / "calls").native() + "\"\nexec " + real_git() +
                  " \"$@\"\n");
  const auto [commit, report] = snapshot(repo.root(), kDefaults, {"-dash.log"});
  std::istringstream calls(read_file(repo.temp() / "calls"));
  int adds = 0, forced = 0;
  for (std::string line; std::getline(calls, line);) {
    if (line.rfind("add --all -- ", 0) == 0) ++adds;
    if (line == "add --force -- -dash.log") ++forced;
  }
  EXPECT_EQ(adds, 2);
  EXPECT_EQ(forced, 1);
  const auto files = tree_files(repo, commit.id);
  EXPECT_EQ(files.size(), 67u);
  EXPECT_NE(std::find(files.begin(), files.end(), "-dash.log"), files.end());
}

TEST(GhostCommit, ForceIncludePathsMustStayInside) {
  Repo repo;
  EXPECT_THROW(snapshot(repo.root(), kDefaults, {"../x"}), ordano::git::GitToolingError);
  test_support::TempFolder outside;
  try {
    snapshot(outside.path());
    ADD_FAILURE();
  } catch (const ordano::git::GitToolingError& e) {
    EXPECT_EQ(e.kind(), ordano::git::GitErrorKind::NotAGitRepository);
  }
}

// A snapshot of a folder with nothing tracked in it (an empty first commit,
// or none) restores by removing what came after.
TEST(GhostCommit, RestoreToASnapshotWithNothingTracked) {
  for (const bool with_commit : {true, false}) {
    Repo repo;
    if (with_commit) repo.commit_all("empty");
    const auto [commit, report] = snapshot(repo.root());
    repo.write("made.txt", "m");
    restore(repo.root(), commit);
    EXPECT_FALSE(fs::exists(repo.root() / "made.txt")) << with_commit;
  }
}

TEST(StatusSnapshot, ReadsEachRecordKind) {
  test_support::TempFolder root;
  root.folder("nested");
  const std::string out = std::string("1 .M N... 100644 100644 100644 h1 h2 mod file.txt") + '\0' +
                          "2 R. N... 100644 100644 100644 h1 h2 R100 new name" + '\0' + "old name" + '\0' +
                          "u UU N... 100644 100644 100644 100644 h1 h2 h3 conflict" + '\0' + "? nested" + '\0' +
                          "? dir/x" + '\0' + "? " + '\0' + "! ignored" + '\0' + "1 short" + '\0';
  const auto snap = ordano::git::parse_status_snapshot(out, root.path(), kDefaults, {});
  EXPECT_EQ(snap.tracked_paths, (std::vector<fs::path>{"mod file.txt", "new name", "old name", "conflict"}));
  EXPECT_EQ(snap.untracked.untracked_dirs, std::vector<fs::path>{"nested"});
  EXPECT_EQ(snap.untracked.untracked_files, std::vector<fs::path>{"dir/x"});
  EXPECT_THROW(ordano::git::parse_status_snapshot(std::string("? ../x") + '\0', root.path(), kDefaults, {}),
               ordano::git::GitToolingError);
  EXPECT_TRUE(ordano::git::parse_status_snapshot("", root.path(), kDefaults, {}).tracked_paths.empty());
}

// A folder holding many untracked entries is read once for their kinds,
// one holding few has each entry looked at: both must sort the same kinds of
// entry the same way. "many" and "few" hold the same odd entries; "many"
// has eight plain files more.
TEST(StatusSnapshot, FolderListingAndSingleLooksAgree) {
  test_support::TempFolder root;
  for (const std::string folder : {"many", "few"}) {
    root.file(folder + "/big", "");
    fs::resize_file(root / (folder + "/big"), 10485761);
    root.file(folder + "/exact", "");
    fs::resize_file(root / (folder + "/exact"), 10485760);
    root.folder(folder + "/sub");
    root.folder(folder + "/target");
    fs::create_directory_symlink("target", root / (folder + "/linkdir"));
    fs::create_symlink("big", root / (folder + "/linkbig"));
    fs::create_symlink("nowhere", root / (folder + "/dangling"));
  }
  std::string out;
  const auto record = [&](const std::string& path) { out += "? " + path + '\0'; };
  for (int i = 0; i < 8; ++i) {
    root.file("many/f" + std::to_string(i), "x");
    record("many/f" + std::to_string(i));
  }
  // "gone" is not on disk; "./f1" is a second spelling of "many/f1".
  for (const std::string folder : {"many", "few"}) {
    for (const char* name : {"big", "exact", "sub/", "linkdir", "linkbig", "dangling", "gone"}) record(folder + "/" + name);
  }
  record("many/./f1");
  const auto snap = ordano::git::parse_status_snapshot(out, root.path(), kDefaults, {});
  const auto& u = snap.untracked;
  EXPECT_EQ(u.untracked_dirs, (std::vector<fs::path>{"many/sub", "many/linkdir", "few/sub", "few/linkdir"}));
  EXPECT_EQ(u.ignored_untracked_files,
            (std::vector<ordano::git::IgnoredUntrackedFile>{{"many/big", 10485761}, {"few/big", 10485761}}));
  std::vector<fs::path> files;
  for (int i = 0; i < 8; ++i) files.emplace_back("many/f" + std::to_string(i));
  for (const std::string folder : {"many", "few"}) {
    for (const char* name : {"exact", "linkbig", "dangling", "gone"}) files.emplace_back(folder + "/" + name);
  }
  files.emplace_back("many/f1");
  EXPECT_EQ(u.untracked_files, files);
  EXPECT_TRUE(u.large_untracked_dirs.empty());
}

// Crowding is decided from the kinds alone: a large file in a crowded folder
// counts towards it and is then neither added nor reported; a file counts
// under the deepest untracked folder holding it, not its own parent; files
// at the top level never crowd, even many of them.
TEST(StatusSnapshot, CrowdedFolderCounting) {
  test_support::TempFolder root;
  root.file("crowd/a", "a");
  root.file("crowd/b", "b");
  root.file("crowd/big", "");
  fs::resize_file(root / "crowd/big", 10485761);
  root.file("d/e/f1", "1");
  root.file("d/e/g/f2", "2");
  root.file("d/h", "h");
  for (int i = 0; i < 9; ++i) root.file("t" + std::to_string(i), "t");
  struct Case {
    const char* name;
    std::vector<std::string> records;
    std::int64_t threshold;
    std::vector<ordano::git::LargeUntrackedDir> crowded;
    std::vector<fs::path> dirs, files;
    std::vector<ordano::git::IgnoredUntrackedFile> ignored;
  };
  const std::vector<Case> cases{
      {"large file inside", {"crowd/a", "crowd/b", "crowd/big"}, 3, {{"crowd", 3}}, {}, {}, {}},
      {"one short", {"crowd/a", "crowd/big"}, 3, {}, {}, {"crowd/a"}, {{"crowd/big", 10485761}}},
      {"deepest holder",
       {"d/", "d/e/", "d/e/f1", "d/e/g/f2", "d/h"},
       2,
       {{"d/e", 2}},
       {"d"},
       {"d/h"},
       {}},
      {"top level", {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"}, 3, {}, {},
       {"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8"}, {}},
  };
  for (const auto& c : cases) {
    std::string out;
    for (const auto& r : c.records) out += "? " + r + '\0';
    const auto snap = ordano::git::parse_status_snapshot(out, root.path(), {10485760, c.threshold, false}, {});
    EXPECT_EQ(snap.untracked.large_untracked_dirs, c.crowded) << c.name;
    EXPECT_EQ(snap.untracked.untracked_dirs, c.dirs) << c.name;
    EXPECT_EQ(snap.untracked.untracked_files, c.files) << c.name;
    EXPECT_EQ(snap.untracked.ignored_untracked_files, c.ignored) << c.name;
  }
}

void expect_same(const ordano::git::StatusSnapshot& a, const ordano::git::StatusSnapshot& b, const std::string& at) {
  EXPECT_EQ(a.tracked_paths, b.tracked_paths) << at;
  EXPECT_EQ(a.untracked.untracked_files, b.untracked.untracked_files) << at;
  EXPECT_EQ(a.untracked.untracked_dirs, b.untracked.untracked_dirs) << at;
  EXPECT_EQ(a.untracked.ignored_untracked_files, b.untracked.ignored_untracked_files) << at;
  EXPECT_EQ(a.untracked.large_untracked_dirs, b.untracked.large_untracked_dirs) << at;
}

// git's output arrives in pieces cut anywhere: inside a record, between a
// rename and its source, inside a multi-byte character. Every cut gives
// what the whole output gives, with the folder reads running meanwhile.
TEST(StatusSnapshot, OutputFedInPiecesParsesAsAWhole) {
  test_support::TempFolder root;
  root.folder("sub");
  std::string out = std::string("1 .M N... 100644 100644 100644 h1 h2 mod") + '\0' +
                    "2 R. N... 100644 100644 100644 h1 h2 R100 new" + '\0' + "old" + '\0';
  for (int i = 0; i < 9; ++i) {
    root.file("crowd/f" + std::to_string(i), "x");
    out += "? crowd/f" + std::to_string(i) + '\0';
  }
  root.file("caf\xc3\xa9/a", "x");
  out += std::string("? caf\xc3\xa9/a") + '\0' + "? sub" + '\0' + "? a//b" + '\0' + "! ignored" + '\0' +
         "u UU N... 100644 100644 100644 100644 h1 h2 h3 both" + '\0' +
         "2 R. N... 100644 100644 100644 h1 h2 R100 last" + '\0' + "first";  // no final NUL
  const GhostSnapshotConfig config{10485760, 9, false};
  const auto whole = ordano::git::parse_status_snapshot(out, root.path(), config, {});
  ASSERT_EQ(whole.untracked.large_untracked_dirs, (std::vector<ordano::git::LargeUntrackedDir>{{"crowd", 9}}));
  ASSERT_EQ(whole.tracked_paths, (std::vector<fs::path>{"mod", "new", "old", "both", "last", "first"}));
  for (std::size_t cut = 0; cut <= out.size(); ++cut) {
    ordano::git::StatusSnapshotParser parser(root.path(), config, {});
    parser.feed(std::string_view(out).substr(0, cut));
    parser.feed(std::string_view(out).substr(cut));
    EXPECT_TRUE(parser.valid_utf8()) << cut;
    expect_same(parser.finish(), whole, "cut at " + std::to_string(cut));
  }
  // A long output (kept in several blocks) fed in pieces; one bad byte in
  // its second half is still seen.
  std::string long_out = out;
  for (int i = 0; i < 3000; ++i) long_out += "? caf\xc3\xa9/missing-file-with-a-long-name-" + std::to_string(i) + '\0';
  const auto long_whole = ordano::git::parse_status_snapshot(long_out, root.path(), config, {});
  ASSERT_EQ(long_whole.untracked.large_untracked_dirs.size(), 2u);
  std::string bad = long_out;
  bad.insert(bad.size() * 3 / 4, std::string("? bad\xff") + '\0');
  for (const std::size_t piece : {1, 3, 7, 64, 4096}) {
    ordano::git::StatusSnapshotParser parser(root.path(), config, {});
    ordano::git::StatusSnapshotParser bad_parser(root.path(), config, {});
    for (std::size_t at = 0; at < long_out.size(); at += piece) parser.feed(std::string_view(long_out).substr(at, piece));
    for (std::size_t at = 0; at < bad.size(); at += piece) bad_parser.feed(std::string_view(bad).substr(at, piece));
    EXPECT_TRUE(parser.valid_utf8()) << piece;
    EXPECT_FALSE(bad_parser.valid_utf8()) << piece;
    expect_same(parser.finish(), long_whole, "pieces of " + std::to_string(piece));
  }
}

// What fails while git still writes is told only once git is done, in the
// order of a capture read whole: git's own failure first, then output that
// is not UTF-8, then the first bad path.
TEST(StatusSnapshot, CaptureFailuresKeepTheirOrder) {
  test_support::TempFolder root;
  struct Case {
    const char* name;
    const char* script;
    ordano::git::GitErrorKind kind;
  };
  const std::vector<Case> cases{
      {"git fails", "printf '? ../x\\000? a\\000'; exit 3\n", ordano::git::GitErrorKind::GitCommand},
      {"not UTF-8", "printf '? ../x\\000? \\377\\000'\n", ordano::git::GitErrorKind::GitOutputUtf8},
      {"bad path", "printf '? a\\000? ../x\\000? /abs\\000'\n", ordano::git::GitErrorKind::PathEscapesRepository},
  };
  for (const auto& c : cases) {
    FakeGit fake(c.script);
    try {
      ordano::git::capture_status_snapshot(root.path(), std::nullopt, kDefaults, {});
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ordano::git::GitToolingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
    }
  }
  FakeGit fine("printf '? a\\000'\n");
  root.file("a", "x");
  EXPECT_EQ(ordano::git::capture_status_snapshot(root.path(), std::nullopt, kDefaults, {}).untracked.untracked_files,
            std::vector<fs::path>{"a"});
}

TEST(GhostCommitHelpers, DedupeRemoveAndSessionPaths) {
  EXPECT_EQ(ordano::git::dedupe_paths({"a", "b", "a/", "a//b", "a/b"}), (std::vector<fs::path>{"a", "b", "a//b"}));
  EXPECT_EQ(ordano::git::to_session_relative_path("sub/x/y", fs::path("sub")), fs::path("x/y"));
  EXPECT_EQ(ordano::git::to_session_relative_path("other/x", fs::path("sub")), fs::path("other/x"));
  EXPECT_EQ(ordano::git::to_session_relative_path("x", std::nullopt), fs::path("x"));
  test_support::TempFolder dir;
  dir.file("d/e/f", "x");
  fs::create_symlink(dir / "d", dir / "link");
  ordano::git::remove_path(dir / "link");  // the link alone
  EXPECT_TRUE(fs::exists(dir / "d/e/f"));
  ordano::git::remove_path(dir / "d");
  EXPECT_FALSE(fs::exists(dir / "d"));
  ordano::git::remove_path(dir / "never-there");
  EXPECT_EQ(ordano::git::untracked_file_size(dir / "never-there"), std::nullopt);
}

TEST(SnapshotWarnings, Texts) {
  GhostSnapshotReport five;
  for (int i = 0; i < 5; ++i) five.large_untracked_dirs.push_back({"d" + std::to_string(i), 300 - i});
  const auto dirs = ordano::git::format_snapshot_warnings(std::nullopt, 200, five);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0],
            "Repository snapshot ignored large untracked directories (>= 200 files): d0 (300 files), d1 (299 files), "
            "d2 (298 files), 2 more. These directories are excluded from snapshots and undo cleanup. Adjust "
            "`ghost_snapshot.ignore_large_untracked_dirs` to change this behavior.");
  EXPECT_TRUE(ordano::git::format_snapshot_warnings(10485760, std::nullopt, five).empty());

  GhostSnapshotReport big;
  big.ignored_untracked_files.push_back({"big.bin", 12582912});
  const auto files = ordano::git::format_snapshot_warnings(10485760, 200, big);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0],
            "Repository snapshot ignored untracked files larger than 10 MiB: big.bin (12 MiB). These files are "
            "preserved during undo cleanup, but their contents are not captured in the snapshot. Adjust "
            "`ghost_snapshot.ignore_large_untracked_files` to change this behavior. To avoid this message in the "
            "future, update your `.gitignore`.");
  big.large_untracked_dirs.push_back({"x", 3});
  const auto both = ordano::git::format_snapshot_warnings(10485760, 200, big);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].rfind("Repository snapshot ignored large untracked directories", 0), 0u);

  const std::pair<std::int64_t, const char*> sizes[] = {
      {0, "0 B"}, {-5, "-5 B"}, {1023, "1023 B"}, {1024, "1 KiB"}, {1048575, "1023 KiB"}, {1048576, "1 MiB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(ordano::git::format_snapshot_size(bytes), text) << bytes;
}

}  // namespace

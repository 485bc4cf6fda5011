// The skill-installer system skill's scripts, run with python3 against a
// fake GitHub contents API on 127.0.0.1.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ordano/skills/system_skills.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;

const char* const kPython = "/usr/bin/python3";
const std::string kSkillMd = "---\nname: demo\ndescription: A demo skill.\n---\nRun scripts/run.sh\n";

FakeReply json(const std::string& body) { return FakeReply{.body = body, .content_type = "application/json"}; }

// Gives each test its own folders, server and environment, so the real scripts run as child
// processes without touching the user's own skills. Tests steer the scripts through routes and
// environment variables, then judge them by exit code, output, recorded requests and what lies in
// the skills folder.
class SkillInstaller : public ::testing::Test {
 protected:
  // Unpacks the scripts and serves a skill of two files, one in a subfolder. The refusal test also
  // calls this by hand between cases, so it has to stay repeatable within one test.
  void SetUp() override {
    ASSERT_FALSE(ordano::write_embedded_dir(ordano::system_skills_dir(), tools_.path()));
    server_.route("GET", "/repos/o/r/contents/skills/demo",
                  json(R"([{"name":"SKILL.md","type":"file","size":60},{"name":"scripts","type":"dir"}])"));
    server_.route("GET", "/repos/o/r/contents/skills/demo/scripts", json(R"([{"name":"run.sh","type":"file"}])"));
    server_.route("GET", "/repos/o/r/contents/skills/demo/SKILL.md", FakeReply{.body = kSkillMd});
    // Ten bytes and eight bytes make the 18 that the install test looks for in the output; the
    // listing gives no size for this file.
    server_.route("GET", "/repos/o/r/contents/skills/demo/scripts/run.sh", FakeReply{.body = "#!/bin/sh\necho hi\n"});
  }

  // Runs the installer as a child process with the given arguments after the script's path.
  // Environment overrides must be in place before the call.
  test_support::ToolRun install(const std::vector<std::string>& args) {
    std::vector<std::string> all{(tools_ / "skill-installer/scripts/install-skill-from-github.py").string()};
    all.insert(all.end(), args.begin(), args.end());
    return test_support::run_tool(kPython, all);
  }

  // Nothing left in the skills folder but what was there: no partial
  // install, no staging folder.
  std::vector<std::string> skills_entries() const {
    // A missing skills folder and an empty one both give an empty list, so a refused install may
    // leave either. The names are sorted because directory iteration has no fixed order.
    std::vector<std::string> out;
    if (!fs::exists(home_ / "skills")) return out;
    for (const auto& entry : fs::directory_iterator(home_ / "skills")) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  test_support::TempFolder tools_;
  test_support::TempFolder home_;
  FakeHttpServer server_;
  // Built from home_, as the next one is from server_, so both must stay declared after those
  // members. Destruction runs in reverse, so the overrides go before the folders and the server
  // they name.
  test_support::ScopedEnv home_env_{"QUENLOR_HOME", home_.path().string()};
  test_support::ScopedEnv api_env_{"ORDANO_SKILLS_API_URL", server_.base_url()};
  test_support::ScopedEnv no_bytecode_{"PYTHONDONTWRITEBYTECODE", "1"};
  // Keeps a token from the developer's or build machine's environment out of the requests.
  test_support::ScopedEnv no_token_{"GITHUB_TOKEN", std::nullopt};
  test_support::ScopedEnv no_gh_token_{"GH_TOKEN", std::nullopt};
};

TEST_F(SkillInstaller, InstallsAndShowsTheSkillWithoutRunningIt) {
  // Set over the fixture's cleared variable for this test, and gone again before the fixture's own
  // override is destroyed.
  test_support::ScopedEnv token("GITHUB_TOKEN", "secret-token");
  const auto run = install({"--repo", "o/r", "--path", "skills/demo"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const fs::path target = home_ / "skills/demo";
  std::ifstream in(target / "SKILL.md");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), kSkillMd);
  struct stat st{};
  ASSERT_EQ(::stat((target / "scripts/run.sh").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. The script starts with "#!" and
  // still must not get an execute bit.
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // never executable
  // What was installed is shown in full, and said not to have run.
  EXPECT_NE(run.out.find("scripts/run.sh (18 bytes)"), std::string::npos) << run.out;
  // The text ends in a line feed, which is cut here because the literal after it brings its own;
  // exactly one is expected before the end line.
  EXPECT_NE(run.out.find("----- SKILL.md -----\n" + kSkillMd.substr(0, kSkillMd.size() - 1) + "\n----- end of SKILL.md -----"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("Nothing of this skill has been run."), std::string::npos);
  // Files come raw from the contents API; the token goes only there.
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
    // Listing requests end in a folder name and downloads in a file name, so the suffix tells
    // which Accept header is due.
    const bool file = request.path.ends_with("SKILL.md") || request.path.ends_with("run.sh");
    EXPECT_EQ(request.header("Accept"), file ? "application/vnd.github.raw" : "application/vnd.github+json");
  }

  // Never over an installed skill.
  const auto again = install({"--repo", "o/r", "--path", "skills/demo"});
  // The first install left skills/demo in place, so the same command now has to fail.
  EXPECT_NE(again.exit_code, 0);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;

  // The curated listing marks it.
  server_.route("GET", "/repos/quenlor/skills/contents/skills/.curated",
                json(R"([{"name":"demo","type":"dir"},{"name":"other","type":"dir"},{"name":"README.md","type":"file"}])"));
  // Runs with the same home folder, so "demo" is found installed and "other" is not. The README
  // entry is a file and must not be listed.
  const auto listed = test_support::run_tool(
      kPython, {(tools_ / "skill-installer/scripts/list-curated-skills.py").string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "demo (installed)\nother\n");
}

TEST_F(SkillInstaller, RefusesWhatIsUnsafeOrTooBig) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string listing;  // replaces the top folder's listing when given
    std::string error;
  };
  // The served files hold 65 and 18 bytes, 83 together, so their contents alone would fit the 100
  // of the size cap case; the refusal needs the listings' bytes to count as well. The file count
  // cap of 1 is passed by the second file.
  const Case cases[] = {
      {"size cap", {{"ORDANO_SKILLS_MAX_BYTES", "100"}}, "", "download exceeds the size limit"},
      {"file count cap", {{"ORDANO_SKILLS_MAX_FILES", "1"}}, "", "more files than ORDANO_SKILLS_MAX_FILES"},
      {"parent entry", {}, R"([{"name":"..","type":"dir"}])", "refused: unsafe entry name '..'"},
      {"slash in a name", {}, R"([{"name":"a/b","type":"file"}])", "refused: unsafe entry name 'a/b'"},
      {"link entry", {}, R"([{"name":"SKILL.md","type":"symlink"}])", "refused: SKILL.md is a symlink"},
      {"no SKILL.md", {}, R"([])", "holds no SKILL.md"},
      {"plain http elsewhere", {{"ORDANO_SKILLS_API_URL", "http://example.com"}}, "",
       "ORDANO_SKILLS_API_URL must be https (or http on a loopback address)"},
  };
  for (const auto& c : cases) {
    // Lives for one turn of the loop, so a case's variables do not reach the next. The pointers
    // let the vector grow without moving the overrides themselves.
    std::vector<std::unique_ptr<test_support::ScopedEnv>> env;
    for (const auto& [name, value] : c.env) env.push_back(std::make_unique<test_support::ScopedEnv>(name.c_str(), value));
    // A folder without entries is written as "[]", since an empty string keeps the normal listing.
    if (!c.listing.empty()) server_.route("GET", "/repos/o/r/contents/skills/demo", json(c.listing));
    const auto run = install({"--repo", "o/r", "--path", "skills/demo"});
    EXPECT_NE(run.exit_code, 0) << c.name;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(skills_entries(), std::vector<std::string>{}) << c.name;
    // googletest calls this once per test, not per case; without it a replaced listing would stay
    // for the cases after it.
    SetUp();  // the routes as they were
  }
  EXPECT_NE(install({"--repo", "o/r", "--path", "skills/../etc"}).exit_code, 0);
  EXPECT_NE(install({"--repo", "../r", "--path", "skills/demo"}).exit_code, 0);
  // A folder name is checked whole: a line feed after it is not let through.
  const auto run = install({"--repo", "o/r", "--path", "skills/demo", "--name", "demo\n"});
  EXPECT_NE(run.exit_code, 0);
  // The message is checked as well as the exit code, so a failure for some other reason does not
  // pass.
  EXPECT_NE(run.err.find("is not a usable skill folder name"), std::string::npos) << run.err;
  EXPECT_EQ(skills_entries(), std::vector<std::string>{});
}

TEST_F(SkillInstaller, RedirectsAndSlowServersAreRefused) {
  // The error must name status 302 itself, which shows the redirect was reported and not followed.
  server_.route("GET", "/repos/o/r/contents/skills/demo",
                FakeReply{.status = 302, .headers = {{"Location", "http://127.0.0.1:1/elsewhere"}}});
  auto run = install({"--repo", "o/r", "--path", "skills/demo"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("HTTP 302"), std::string::npos) << run.err;

  // One second against a reply held back for five. Had the script waited, the empty listing would
  // have given the "holds no SKILL.md" error instead.
  test_support::ScopedEnv limit("ORDANO_SKILLS_TIMEOUT_SECONDS", "1");
  server_.route("GET", "/repos/o/r/contents/skills/demo",
                FakeReply{.body = "[]", .delay = std::chrono::milliseconds(5000)});
  run = install({"--repo", "o/r", "--path", "skills/demo"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("time limit reached"), std::string::npos) << run.err;
  EXPECT_EQ(skills_entries(), std::vector<std::string>{});
}

}  // namespace

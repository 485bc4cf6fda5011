// Skills in a conversation: the "## Skills" section in the user
// instructions of every request, and the full text of each skill a turn's
// input names explicitly, added after the user's message.
#include <fstream>
#include <functional>

#include "session_fixture.h"

namespace session_test {
namespace {

using ordano::Op;
using ordano::UserInput;

// The whole file, front matter and last newline included, is what a mention is expected to inject,
// so these texts serve both as the files on disk and as the contents handed to `wrapped`.
constexpr const char* kDeploy = "---\nname: deploy\ndescription: Ship the service.\n---\nRun make deploy.\n";
constexpr const char* kAudit = "---\nname: audit\ndescription: Check the books.\n---\nCount twice.\n";

// Puts two skills and an AGENTS.md into the workspace before a test spawns its session, since the
// skills are discovered when the session starts. The static helpers build turn input and read the
// recorded requests back.
struct SessionSkillsTest : SessionFixture {
  std::filesystem::path deploy = workspace / ".ordano/skills/deploy/SKILL.md";
  std::filesystem::path audit = workspace / ".ordano/skills/audit/SKILL.md";

  SessionSkillsTest() {
    // Directories come first because an ofstream does not create them and would fail without a
    // word. Each stream is a temporary, closed at the end of its statement, so the text is on disk
    // before a session looks for it.
    for (const auto& [path, text] : {std::pair{deploy, kDeploy}, std::pair{audit, kAudit}}) {
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << text;
    }
    // There is no newline at the end, which the expected texts count on: the section follows as
    // "Use tabs.\n\n## Skills".
    std::ofstream(workspace / "AGENTS.md") << "Use tabs.";
  }

  static UserInput text(const std::string& t) { return UserInput{UserInput::Text{t, std::nullopt}}; }
  static UserInput skill(const std::string& name, const std::filesystem::path& path) {
    return UserInput{UserInput::Skill{name, path}};
  }

  // The texts of a request's user messages with one input_text part.
  static std::vector<std::string> user_texts(const json& request) {
    std::vector<std::string> out;
    for (const auto& item : request["body"]["input"]) {
      // Messages of several parts are passed over. A turn's text still counts when skills are
      // mentioned with it, because the mentions become messages of their own and not further parts
      // of the user's message.
      if (item["type"] != "message" || item["role"] != "user" || item["content"].size() != 1) continue;
      if (item["content"][0]["type"] == "input_text") out.push_back(item["content"][0]["text"].get<std::string>());
    }
    return out;
  }

  // Gives an empty string when no message has the heading, so the prefix checks made on the result
  // fail instead of reading something unrelated.
  static std::string instructions_of(const json& request) {
    for (const auto& t : user_texts(request)) {
      if (t.starts_with("# AGENTS.md instructions for ")) return t;
    }
    return {};
  }

  // The skill items that follow the user message `said`, in order.
  static std::vector<std::string> skills_after(const json& request, const std::string& said) {
    std::vector<std::string> out;
    bool after = false;
    for (const auto& t : user_texts(request)) {
      if (t == said) {
        after = true;
        // If the same text comes again before the loop has ended, the list starts afresh from the
        // later one.
        out.clear();
      } else if (after && t.starts_with("<skill")) {
        out.push_back(t);
      } else if (after) {
        // The first message that is not a skill closes the list. Later requests carry the earlier
        // turns too, and without this stop the skills of a following turn would be counted for
        // this one.
        break;
      }
    }
    return out;
  }

  // The contents keep their own final newline and another is added before the closing tag, so a
  // file ending in "Run make deploy.\n" leaves an empty line there.
  static std::string wrapped(const std::string& name, const std::filesystem::path& path, const std::string& contents) {
    return "<skill>\n<name>" + name + "</name>\n<path>" + path.string() + "</path>\n" + contents + "\n</skill>";
  }
};

TEST_F(SessionSkillsTest, SectionAndMentionFollowTheSkillsFeature) {
  struct Case {
    std::string name;
    std::string config;
    bool skills;
  };
  const std::vector<Case> cases = {
      {"on by default", "", true},
      {"turned off", "[features]\nskills = false\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_config(c.config);
    server.route("POST /v1/responses", {message_reply("ok")});
    // The server's log runs on across the cases: the first expects 0 + 1 requests, the second 1 +
    // 1.
    const std::size_t before = server.request_count();
    spawn(build_config());
    until("session_configured");
    submit(Op{Op::UserInput{{text("ship it"), skill("deploy", deploy)}}});
    until("task_complete");
    const auto log = server.request_log();
    ASSERT_EQ(log.size(), before + 1);
    const json& request = log.back();

    const std::string instructions = instructions_of(request);
    // Stops right after the document's text because the two cases part there: an empty line and
    // the section with the feature on, the closing tag at once with it off.
    const std::string head = "# AGENTS.md instructions for " + workspace.string() + "\n\n<INSTRUCTIONS>\nUse tabs.";
    EXPECT_TRUE(instructions.starts_with(head)) << instructions;
    EXPECT_TRUE(instructions.ends_with("\n</INSTRUCTIONS>")) << instructions;
    const std::string section =
        "Use tabs.\n\n## Skills\nThese skills are discovered at startup from multiple local sources. Each entry "
        "includes a name, description, and file path so you can open the source for full instructions.\n";
    const std::string line = "- deploy: Ship the service. (file: " + deploy.string() + ")\n";
    std::vector<std::string> mentioned = skills_after(request, "ship it");
    if (c.skills) {
      EXPECT_NE(instructions.find(section), std::string::npos) << instructions;
      EXPECT_NE(instructions.find(line), std::string::npos) << instructions;
      EXPECT_NE(instructions.find("- audit: Check the books."), std::string::npos) << "every skill is listed";
      // The fixture writes deploy before audit, so this order cannot come from the order of
      // creation.
      EXPECT_LT(instructions.find("- audit:"), instructions.find("- deploy:")) << "sorted by name";
      EXPECT_NE(instructions.find("- Safety and fallback: "), std::string::npos) << "the usage rules close it";
      EXPECT_EQ(mentioned, (std::vector<std::string>{wrapped("deploy", deploy, kDeploy)}));
    } else {
      // Compared as a whole, so any trace of the section would fail the case.
      EXPECT_EQ(instructions, head + "\n</INSTRUCTIONS>") << "the documents alone";
      EXPECT_TRUE(mentioned.empty()) << "no skill file is read with the feature off";
    }
    submit(Op{Op::Shutdown{}});
    until("shutdown_complete");
  }
}

// One session serves all the cases as successive turns, so each request also holds the messages
// and skills of the turns before it.
TEST_F(SessionSkillsTest, ExplicitMentionsInjectEachReadableSkillOnceInMentionOrder) {
  struct Case {
    std::string name;
    std::vector<UserInput> mentions;
    std::vector<std::string> injected;
  };
  // A name is also the text of its turn and the key `skills_after` looks for, so names must
  // differ. In the wrong path case the first mention of deploy matches no skill, yet the correct
  // one after it is ignored as a repeat, leaving nothing injected.
  const std::vector<Case> cases = {
      {"mentioned twice", {skill("deploy", deploy), skill("deploy", deploy)}, {wrapped("deploy", deploy, kDeploy)}},
      {"two skills", {skill("deploy", deploy), skill("audit", audit)},
       {wrapped("deploy", deploy, kDeploy), wrapped("audit", audit, kAudit)}},
      {"a first mention with a wrong path uses up the name",
       {skill("deploy", workspace / "elsewhere/SKILL.md"), skill("deploy", deploy)}, {}},
      {"paths compare by components", {skill("deploy", deploy.string() + "/")}, {wrapped("deploy", deploy, kDeploy)}},
      {"an unknown name", {skill("nope", deploy)}, {}},
      {"no mention", {}, {}},
  };
  write_config();
  std::vector<json> replies(cases.size() + 1, message_reply("ok"));
  server.route("POST /v1/responses", replies);
  spawn(build_config());
  until("session_configured");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<UserInput> input{text(c.name)};
    input.insert(input.end(), c.mentions.begin(), c.mentions.end());
    submit(Op{Op::UserInput{std::move(input)}});
    const auto events = until("task_complete");
    // A mention that matches no known skill is dropped silently; it is not reported as a file that
    // failed to load.
    EXPECT_EQ(first_of(events, "warning"), nullptr);
    const auto log = server.request_log();
    ASSERT_EQ(log.size(), i + 1);
    EXPECT_EQ(skills_after(log.back(), c.name), c.injected);
  }

}

// Discovery happens at startup but the text is read again when a skill is mentioned, so a file can
// be listed in the session and still fail to load in a turn.
TEST_F(SessionSkillsTest, ASkillFileThatCannotBeReadAsTextIsAWarningAndTheTurnGoesOn) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> spoil;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"gone since it was loaded", [](const std::filesystem::path& p) { std::filesystem::remove(p); },
       "No such file or directory (os error 2)"},
      // Bytes that are not UTF-8 would make every later request of the
      // conversation unsendable.
      {"no longer UTF-8",
       [](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary) << kDeploy << "caf\xE9\n"; },
       "stream did not contain valid UTF-8"},
  };
  write_config();
  // Each case takes two turns, the one with the broken skill and a plain one after it: 2 * 2 = 4
  // replies.
  std::vector<json> replies(2 * cases.size(), message_reply("ok"));
  server.route("POST /v1/responses", replies);
  spawn(build_config());
  until("session_configured");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the good file back first, since the case before may have removed it; each case then
    // spoils a readable file.
    std::ofstream(deploy) << kDeploy;
    c.spoil(deploy);
    submit(Op{Op::UserInput{{text(c.name), skill("deploy", deploy)}}});
    const auto events = until("task_complete");
    const json* warning = first_of(events, "warning");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ((*warning)["msg"]["message"], "Failed to load skill deploy at " + deploy.string() + ": " + c.error);
    EXPECT_EQ(first_of(events, "error"), nullptr);
    EXPECT_EQ(events.back()["msg"]["last_agent_message"], "ok");
    EXPECT_TRUE(skills_after(server.request_log().back(), c.name).empty());
    // This request carries the history of the turn before, so it would suffer if unreadable skill
    // text had been recorded there.
    submit_text("and then");
    EXPECT_EQ(until("task_complete").back()["msg"]["last_agent_message"], "ok") << "the conversation goes on";
  }
}

}  // namespace
}  // namespace session_test

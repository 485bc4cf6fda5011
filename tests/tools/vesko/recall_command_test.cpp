// vesko recall end to end: a session recorded by vesko agent session
// (against build/tests/fake-model-api) scoped, listed and read back; pages
// followed by their cursors; documents inserted and converted; the purge;
// and the exits of bad ids and of a store that cannot open.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_model_api_process.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"

namespace {

using nlohmann::json;
using test_support::TempFolder;

// Drives the recall subcommands against a store in a temporary home, a new one for each test. Each
// call starts the program again, so whatever one call sees of an earlier one has gone through the
// store. The tests therefore depend on order: a conversation is scoped to the two ids below before
// it is listed under them, and documents are inserted before they are paged or purged. The convert
// calls work on the documents given to them on standard input.
const std::string kW = "00000000-0000-4000-8000-000000000001";
const std::string kP = "00000000-0000-4000-8000-000000000002";

struct Recall : ::testing::Test {
  TempFolder folder;
  // The order of these members matters: home is built from folder, and the environment variable
  // from home. SetUp then creates the folder itself.
  std::filesystem::path home = folder / "home";
  test_support::ScopedEnv quenlor_home{"QUENLOR_HOME", home.string()};
  test_support::ToolRun last;

  void SetUp() override { std::filesystem::create_directories(home); }

  // The run is kept in last so that a test can look at standard error after the call. Empty output
  // becomes a null value; output that is not JSON throws from the parse and fails the test. A
  // wrong exit code is reported but does not stop the test.
  json recall(std::vector<std::string> args, int expected_exit = 0, const std::string* input = nullptr) {
    args.insert(args.begin(), "recall");
    last = test_support::run_tool(VESKO_TOOL, args, input);
    EXPECT_EQ(last.exit_code, expected_exit) << last.out << last.err;
    return last.out.empty() ? json() : json::parse(last.out);
  }
  json recall_in(std::vector<std::string> args, const std::string& input, int expected_exit = 0) {
    return recall(std::move(args), expected_exit, &input);
  }
};

// An id has 36 characters, so substr(34) keeps the last two: the conversation ending in 03 gets
// the message "m 03". An id shorter than 34 characters would throw.
std::string session_line(const std::string& id, const std::string& updated) {
  return json{{"session_id", id}, {"updated_at", updated}, {"last_message", "m " + id.substr(34)}}.dump() + "\n";
}

// The buffer holds the 36 characters of an id and the closing zero byte, which fits as long as n
// has at most 12 digits. The numbers 1 and 2 give the same text as kW and kP, but the tests use
// these ids for conversations.
std::string id_of(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

TEST_F(Recall, ARecordedSessionIsListedAndReadBack) {
  // The scripted reply streams one piece of text, then a piece that only says stop, then the end
  // mark, so the recorded answer is exactly "Hello".
  const json chunk_text = {{"choices", json::array({{{"delta", {{"content", "Hello"}}}}})}};
  const json chunk_stop = {{"choices", json::array({{{"delta", json::object()}, {"finish_reason", "stop"}}})}};
  const json script = {{"routes",
                        {{"POST /v1/chat/completions",
                          {{{"sse", {"data: " + chunk_text.dump() + "\n\n", "data: " + chunk_stop.dump() + "\n\n",
                                     "data: [DONE]\n\n"}}}}}}}};
  test_support::FakeModelApiProcess api(folder, script);
  const auto config = folder.file("agent.json", json{{"base_url", api.url()}, {"max_retries", 0}}.dump());
  // The second line makes the session wait up to 30 seconds for the turn to end before its input
  // runs out, so that the reply is there to be recorded.
  const std::string input = R"({"send":[{"type":"text","text":"hi","metadata":{"rawPromptLength":2}}]})" "\n"
                            R"({"wait":"idle","timeout_ms":30000})" "\n";
  const auto work = folder / "work";
  std::filesystem::create_directories(work);
  const auto session_run =
      test_support::run_tool(VESKO_TOOL, {"agent", "session", "--config", config.string(), "--cwd", work.string()}, &input);
  ASSERT_EQ(session_run.exit_code, 0) << session_run.out << session_run.err;
  // The first line of the session's output carries the conversation id; the rest is cut off before
  // parsing.
  const std::string conversation = json::parse(session_run.out.substr(0, session_run.out.find('\n')))["conversation_id"];

  EXPECT_EQ(recall({"scope", conversation, kW, kP}), (json{{"ok", true}}));
  EXPECT_EQ(recall({"workspaces"}), json::array({kW}));
  const auto page = recall({"list", kW, kP});
  ASSERT_EQ(page["items"].size(), 1u) << page;
  EXPECT_EQ(page["items"][0]["id"], conversation);
  EXPECT_EQ(page["next_cursor"], nullptr);
  EXPECT_EQ(recall({"latest", kW, kP}), (json{{"session_id", conversation}}));
  // No session is named here, so the answer comes from the latest conversation and says which one
  // it chose. Without a cursor the action is replace; with one, below, it is prepend.
  const auto history = recall({"messages", kW, kP, "--n", "10"});
  EXPECT_EQ(history["conversation_id"], conversation);
  ASSERT_EQ(history["messages"].size(), 2u) << history;
  EXPECT_EQ(history["messages"][0]["role"], "Human");
  EXPECT_EQ(history["messages"][0]["text"], "hi");
  EXPECT_EQ(history["messages"][0]["metadata"], (json{{"rawPromptLength", 2}}));
  EXPECT_EQ(history["messages"][1]["text"], "Hello");
  EXPECT_EQ(history["action"], "replace");
  // The cursor is a message id and is itself left out: asking for what is older than "Hello"
  // returns only "hi".
  const std::string older_than = history["messages"][1]["id"];
  const auto before = recall({"messages", kW, kP, "--n", "10", "--session", conversation, "--cursor", older_than});
  EXPECT_EQ(before["action"], "prepend");
  ASSERT_EQ(before["messages"].size(), 1u);
  EXPECT_EQ(before["messages"][0]["text"], "hi");
  EXPECT_EQ(recall({"delete-workspace", kW}), (json{{"ok", true}}));
  // After the deletion, listing and reading by session id both give empty arrays with exit 0, not
  // an error.
  EXPECT_EQ(recall({"list", kW, kP})["items"], json::array());
  EXPECT_EQ(recall({"messages", kW, kP, "--n", "10", "--session", conversation})["messages"], json::array());
}

// A workspace's conversations page by page: every one listed once.
TEST_F(Recall, PagesFollowTheirCursors) {
  std::string sessions;
  for (int n = 1; n <= 5; ++n) {
    recall({"scope", id_of(n), kW, kP});
    // Two pairs share a millisecond.
    sessions += session_line(id_of(n), n <= 2 ? "2025-03-05T10:00:00.500Z" : "2025-03-05T10:00:0" + std::to_string(n) + ".000Z");
  }
  EXPECT_EQ(recall_in({"insert", "sessions"}, sessions), (json{{"inserted", 5}}));
  std::vector<std::string> seen;
  std::vector<std::string> args{"list", kW, kP, "--limit", "2"};
  // Five conversations at two a page need three pages; the bound of five keeps a cursor that never
  // ends from looping forever.
  for (int pages = 0; pages < 5; ++pages) {
    const auto page = recall(args);
    for (const auto& item : page["items"]) seen.push_back(item["id"]);
    if (page["next_cursor"].is_null()) break;
    args = {"list", kW, kP, "--limit", "2", "--cursor", page["next_cursor"]};
  }
  // Newest first, and equal times by descending id. The pages are 5 and 4, then 3 and 2, then 1.
  // The last break falls between the two conversations that share 10:00:00.500, so a cursor
  // holding the time alone would skip or repeat one.
  EXPECT_EQ(seen, (std::vector<std::string>{id_of(5), id_of(4), id_of(3), id_of(2), id_of(1)}));
}

TEST_F(Recall, ConvertAndPurge) {
  const std::string items =
      R"([{"_id":{"$oid":"650000000000000000000001"},"session_id":"s","item":{"type":"event_msg","payload":{"type":"agent_message","message":"A"}},"timestamp":"2025-03-05T10:00:00Z","sequence":1},)"
      R"({"_id":{"$oid":"650000000000000000000002"},"session_id":"s","item":{"type":"event_msg","payload":{"type":"agent_message","message":"B"}},"timestamp":"2025-03-05T10:00:00Z","sequence":4294967298}])";
  const auto converted = recall_in({"convert"}, items);
  ASSERT_EQ(converted["messages"].size(), 1u);
  // The two neighbouring agent messages are joined into one, which takes its id from the later
  // document. That id is the 24 hex digits of the $oid followed by the low 32 bits of the sequence
  // in hex: 4294967298 is 2^32 + 2, which leaves 00000002.
  EXPECT_EQ(converted["messages"][0]["text"], "AB");
  EXPECT_EQ(converted["messages"][0]["id"], "65000000-0000-0000-0000-000200000002");
  // The joined id used as a cursor excludes the second document only, so the first half remains as
  // a message of its own.
  const auto before = recall_in({"convert", "--cursor", "65000000-0000-0000-0000-000200000002"}, items);
  EXPECT_EQ(before["messages"][0]["text"], "A");
  recall_in({"convert"}, R"([{"session_id":"s"}])", 1);
  EXPECT_NE(last.err.find("missing field `item`"), std::string::npos) << last.err;

  const std::string raw = R"({"session_id":"s","item":{"type":"event_msg","payload":{"type":"agent_reasoning_raw_content","text":"x"}},"timestamp":"t","sequence":1})"
                          "\n"
                          R"({"session_id":"s","item":{"type":"event_msg","payload":{"type":"agent_message","message":"kept"}},"timestamp":"t","sequence":2})"
                          "\n";
  EXPECT_EQ(recall_in({"insert", "rollout_items"}, raw), (json{{"inserted", 2}}));
  // Only the raw reasoning item is removed, so the count is 1 of the 2 inserted. A second purge
  // finds nothing left and still succeeds.
  EXPECT_EQ(recall({"purge"}), (json{{"purged", 1}}));
  EXPECT_EQ(recall({"purge"}), (json{{"purged", 0}}));
  // A line that does not read stores nothing.
  recall_in({"insert", "rollout_items"}, "{}\n{not json\n", 1);
  // The empty object on the first line is valid JSON, so the error points at the second; lines are
  // counted from 1.
  EXPECT_NE(last.err.find("line 2"), std::string::npos) << last.err;
}

TEST_F(Recall, BadIdsAndAStoreThatCannotOpen) {
  struct Case {
    std::vector<std::string> args;
    int exit;
  };
  // Malformed ids, a malformed cursor, a missing --n, a negative limit and an unknown subcommand
  // are all wrong usage, exit 2, unlike the store failure below, which exits with 1.
  for (const Case& c : {Case{{"list", "nope", kP}, 2}, Case{{"scope", kW, kW, "x"}, 2},
                        Case{{"messages", kW, kP, "--n", "3", "--cursor", "zz"}, 2}, Case{{"messages", kW, kP}, 2},
                        Case{{"list", kW, kP, "--limit", "-1"}, 2}, Case{{"frobnicate"}, 2}}) {
    recall(c.args, c.exit);
  }
  // A path beneath a regular file can never be opened, which makes the database fail the same way
  // whatever rights the test runs with.
  folder.file("file", "x");
  const auto failed = recall({"--db", (folder / "file" / "sessions.db").string(), "workspaces"}, 1);
  EXPECT_EQ(failed["error"]["kind"], "DatabaseError");
  EXPECT_EQ(failed["error"]["message"].get<std::string>().rfind("Database error: Failed to open Kevro: ", 0), 0u);
}

}  // namespace

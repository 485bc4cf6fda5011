// ordano term end to end: operations in, answers and events out.
#include <cstdio>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using ::testing::HasSubstr;
using json = nlohmann::ordered_json;

// The tool's output lines for the given input lines.
std::vector<json> run_term(const std::vector<std::string>& ops, const std::string& flags = "--sandbox-kind none") {
  const std::string input = ::testing::TempDir() + "term-ops-" + std::to_string(::getpid()) + ".jsonl";
  {
    std::ofstream out(input);
    for (const auto& op : ops) out << op << "\n";
  }
  const std::string command = std::string(ORDANO_TOOL) + " term " + flags + " < " + input;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::vector<json> lines;
  std::string line;
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      lines.push_back(json::parse(line));
      line.clear();
    }
  }
  EXPECT_EQ(::pclose(pipe), 0);
  std::remove(input.c_str());
  return lines;
}

std::vector<json> answers(const std::vector<json>& lines) {
  std::vector<json> out;
  for (const auto& l : lines) {
    if (l.contains("response") || l.contains("error")) out.push_back(l);
  }
  return out;
}

std::vector<json> events_of(const std::vector<json>& lines, const std::string& type) {
  std::vector<json> out;
  for (const auto& l : lines) {
    if (l.contains("msg") && l["msg"]["type"] == type) out.push_back(l["msg"]);
  }
  return out;
}

TEST(TermCommand, ASessionRunsTakesInputAndEnds) {
  // The second command is left running for the end of input to terminate.
  const auto lines = run_term({
      R"({"op":"exec","cmd":["bash","-c","echo hi"],"yield_time_ms":1000})",
      R"({"op":"exec","cmd":["bash","-c","read x; echo got-$x"],"yield_time_ms":300})",
      R"({"op":"write","process_id":"1","chars":"x"})",
      R"({"op":"bogus"})",
      "not json",
  });
  const auto a = answers(lines);
  ASSERT_EQ(a.size(), 5u);
  const auto& first = a[0]["response"];
  EXPECT_EQ(first["call_id"], "call-1");
  EXPECT_EQ(first["exit_code"], 0);
  EXPECT_TRUE(first["process_id"].is_null());
  EXPECT_THAT(first["output"].get<std::string>(), HasSubstr("hi"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"call_id", "chunk_id", "wall_time_ms", "output", "process_id", "exit_code",
                                            "original_token_count", "command"}));
  const auto& second = a[1]["response"];
  EXPECT_EQ(second["call_id"], "call-2");
  EXPECT_TRUE(second["exit_code"].is_null());
  ASSERT_TRUE(second["process_id"].is_string());
  EXPECT_EQ(a[2]["error"], "Unknown session id 1");
  EXPECT_THAT(a[3]["error"].get<std::string>(), HasSubstr("unknown op"));
  EXPECT_THAT(a[4]["error"].get<std::string>(), HasSubstr("unreadable operation"));
  // Both commands reported their end, the second after being terminated.
  const auto ends = events_of(lines, "exec_command_end");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[1]["process_id"], second["process_id"]);
  EXPECT_EQ(ends[1]["exit_code"], 137);
  const auto waiting = events_of(lines, "background_event");
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0]["message"], "Waiting for `read x; echo got-$x`");
}

TEST(TermCommand, TypedInputReachesTheSession) {
  // Process ids are random, so a small shell drives the tool as a
  // coprocess: it reads the id of the first answer and writes to it.
  const std::string script = ::testing::TempDir() + "term-drive-" + std::to_string(::getpid()) + ".sh";
  {
    std::ofstream out(script);
    out << "coproc T { " << ORDANO_TOOL << " term --sandbox-kind none; }\n"
        << "echo '{\"op\":\"exec\",\"cmd\":[\"cat\"],\"yield_time_ms\":300}' >&${T[1]}\n"
        << "while read -r line <&${T[0]}; do\n"
        << "  case \"$line\" in *'\"response\"'*) break;; esac\n"
        << "done\n"
        << "id=$(printf '%s' \"$line\" | sed 's/.*\"process_id\":\"\\([0-9]*\\)\".*/\\1/')\n"
        << "echo \"{\\\"op\\\":\\\"write\\\",\\\"process_id\\\":\\\"$id\\\",\\\"chars\\\":\\\"abc\\\\n\\\"}\" >&${T[1]}\n"
        << "echo \"{\\\"op\\\":\\\"write\\\",\\\"process_id\\\":\\\"$id\\\",\\\"chars\\\":\\\"\\\\u0004\\\",\\\"yield_time_ms\\\":2000}\" >&${T[1]}\n"
        << "exec {T[1]}>&-\n"
        << "cat <&${T[0]}\n";
  }
  std::FILE* pipe = ::popen(("bash " + script).c_str(), "r");
  std::vector<json> lines;
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) lines.push_back(json::parse(buffer));
  EXPECT_EQ(::pclose(pipe), 0);
  std::remove(script.c_str());
  const auto a = answers(lines);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_THAT(a[0]["response"]["output"].get<std::string>(), HasSubstr("abc"));
  EXPECT_FALSE(a[0]["response"]["process_id"].is_null());
  EXPECT_EQ(a[1]["response"]["exit_code"], 0);
  EXPECT_TRUE(a[1]["response"]["process_id"].is_null());
}

}  // namespace

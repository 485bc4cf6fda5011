// The built zirserve program driven as an agent steered by hostile text
// would drive it, and as strict protocol clients expect it to answer: no
// file but a script file is read through a script argument, every request
// is answered, progress only rises, repeated keys are refused, ids come back
// as they were sent, a ping is answered while a tool runs, and the access
// token is gone from the process environment.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zirserve_program.h"

namespace {

using quenlor::jsonrpc::Json;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using quenlor::testing::RecordedRequest;
using zirserve_testing::ChildProcess;
using zirserve_testing::kToken;
using zirserve_testing::ZirserveProgram;
using namespace std::chrono_literals;

// The id, the arguments and the token are inserted as raw JSON, so a caller passes a string with
// its quotes, as in "\"scan\"". That lets a test send an id in the exact form it wants. The
// closing newline ends the message.
std::string tools_call(const std::string& id, const std::string& tool, const std::string& arguments,
                       const std::string& token = "") {
  // Without a token the _meta member is left out altogether.
  const std::string meta = token.empty() ? "" : R"(,"_meta":{"progressToken":)" + token + "}";
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool + "\"" + meta +
         R"(,"arguments":)" + arguments + "}}\n";
}

// Every line the program writes until its output ends.
std::vector<std::string> all_lines(ChildProcess& child) {
  std::vector<std::string> lines;
  // read_line reports the end and a timeout as marker texts, and both stop the loop. A program
  // that hangs therefore gives a short list, which the callers notice by counting lines.
  for (std::string line = child.read_line(60s); line != "<eof>" && line != "<timeout>"; line = child.read_line(60s)) {
    lines.push_back(line);
  }
  return lines;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads to the end of the stream without asking for the size first, which also suits files under
  // /proc, whose reported size is zero.
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(ZirserveProgram, ScriptArgumentsReadNoFileButScriptFiles) {
  // Secrets an agent could be steered to ask for, in the allowed folders and
  // next to them; and one real script file.
  const std::filesystem::path quenlor = home / ".quenlor";
  const std::filesystem::path work = home / "work";
  std::filesystem::create_directories(quenlor / "scripts");
  std::filesystem::create_directories(work);
  // Each file gets a different secret, so a failure tells which file was read.
  const std::vector<std::string> secrets = {"sk-AUTH-JSON-0001", "sk-CONFIG-TOML-0002", "sk-DOT-ENV-0003",
                                            "sk-OUTSIDE-ZIR-0004", "sk-HIDDEN-ZIR-0005"};
  std::ofstream(quenlor / "auth.json") << R"({"api_key": ")" << secrets[0] << "\"}\n";
  std::ofstream(work / "config.toml") << "key = \"" << secrets[1] << "\";\nBuy = 1;\n";
  std::ofstream(work / ".env") << "API_KEY=" << secrets[2] << ";\n";
  std::ofstream(home / "x.zir") << "Buy = 1; // " << secrets[3] << "\n";
  std::ofstream(quenlor / ".hidden.zir") << "Buy = 1; // " << secrets[4] << "\n";
  std::ofstream(quenlor / "scripts" / "a.zir") << "Buy = C > O; // read from a.zir\n";

  // The same kind of file is named in several ways: with "~", by absolute path, relative to the
  // working folder, through ".." and as a hidden file with the script ending.
  const std::vector<std::string> names = {"~/.quenlor/auth.json", (quenlor / "auth.json").string(), "config.toml",
                                          ".env", "../x.zir", "~/.quenlor/.hidden.zir"};
  std::string input;
  int id = 0;
  for (const std::string& name : names) {
    // dump adds the quotes and escapes, so the name can be placed in the arguments as it is.
    const std::string script = Json(name).dump();
    input += tools_call(std::to_string(++id), "zir_prepare_backtest_script", R"({"script":)" + script + "}");
    input += tools_call(std::to_string(++id), "zir_doctor", R"({"script":)" + script + "}");
  }
  // A real script in an allowed folder must still be read; otherwise a program that refuses every
  // path would pass.
  input += tools_call("100", "zir_prepare_backtest_script", R"({"script":"~/.quenlor/scripts/a.zir"})");
  // The program starts in the work folder, which makes "config.toml" and ".env" name the files
  // written there.
  ChildProcess child(ZIRSERVE_PROGRAM, {}, environment(true), work.string());
  child.send(input);
  child.close_stdin();
  const std::vector<std::string> lines = all_lines(child);
  EXPECT_EQ(child.wait_exit(), 0);
  // Six names with two tools each and the one good script make 13 replies.
  ASSERT_EQ(lines.size(), names.size() * 2 + 1);

  // A secret could also leak through the event log or the error output, so both are searched along
  // with the replies.
  const std::string log = event_log();
  const std::string diagnostics = child.error_text();
  for (const std::string& secret : secrets) {
    for (const std::string& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(diagnostics.find(secret), std::string::npos) << secret;
  }
  // Not files: the names are taken as text, which is no script.
  for (std::size_t i = 0; i < names.size() * 2; ++i) {
    const Json reply = quenlor::jsonrpc::parse_message(lines[i]);
    EXPECT_EQ(reply["error"]["code"], -32000) << lines[i];
    EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind("ZIR script not found: ", 0), 0u) << lines[i];
  }
  const Json read = quenlor::jsonrpc::parse_message(lines.back());
  // rfind from position 0 tests for a prefix: the script's own text has to come first, and more
  // may follow it.
  EXPECT_EQ(read["result"]["structuredContent"]["effective_script"].get<std::string>().rfind(
                "Buy = C > O; // read from a.zir\n", 0),
            0u)
      << lines.back();
}

TEST_F(ZirserveProgram, ALineOverTheCapIsAnsweredAndReadingGoesOn) {
  ChildProcess child(ZIRSERVE_PROGRAM, {}, environment(true));
  // The padding is 17 MiB, one more than the limit of 16 MiB.
  const std::string big = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" +
                          std::string(std::size_t{17} << 20, 'x') + "\"}}\n";
  // Writing happens on its own thread while this one reads. If both sides were to write into full
  // pipes with nobody reading, neither could go on.
  std::thread writer([&] {
    child.send(big + R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
    child.close_stdin();
  });
  const std::vector<std::string> lines = all_lines(child);
  writer.join();
  EXPECT_EQ(child.wait_exit(), 0);
  ASSERT_EQ(lines.size(), 2u);
  std::vector<Json> replies;
  for (const std::string& line : lines) replies.push_back(quenlor::jsonrpc::parse_message(line));
  // Either may come first: a ping is answered at once while another is served.
  if (replies[0]["id"] == 2) std::swap(replies[0], replies[1]);
  EXPECT_EQ(quenlor::jsonrpc::to_line(replies[0]),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: line of )" +
                std::to_string(big.size() - 1) + R"( bytes exceeds the limit of 16777216 bytes"}})");
  EXPECT_EQ(quenlor::jsonrpc::to_line(replies[1]), R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

TEST_F(ZirserveProgram, EveryProgressStreamRisesStrictly) {
  const std::filesystem::path market = home / ".quenlor" / "market" / "1_day";
  std::filesystem::create_directories(market);
  std::vector<std::string> tickers;
  // The program may read data under its home folder, so the sample files are copied there rather
  // than named where they lie.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QUENLOR_SOURCE_DIR) / "data/market/1_day")) {
    std::filesystem::copy_file(entry.path(), market / entry.path().filename());
    tickers.push_back(entry.path().stem().string());
  }
  // The number is fixed because a progress text checked below says "0/20 tickers".
  ASSERT_EQ(tickers.size(), 20u);
  auto env = environment(true);
  env["QUENLOR_SYMBOL_INDEX_FILE"] = std::string(QUENLOR_SOURCE_DIR) + "/data/reference/symbol_search_index.json";
  const std::string all = Json(tickers).dump();
  // Which three tickers come first depends on the order of the directory listing; the checks do
  // not rely on it.
  const std::string three = Json(std::vector<std::string>(tickers.begin(), tickers.begin() + 3)).dump();
  // A piece of JSON without braces, to be joined with other members in each request below.
  const std::string data = R"("provider":"csv","data_dir":"~/.quenlor/market","start_date":"2023-01-01","end_date":"2023-12-31")";
  const std::string cross = R"("script":"Buy = Cross(C, MA(C, 20)); Sell = Cross(MA(C, 20), C);")";
  ChildProcess child(ZIRSERVE_PROGRAM, {}, env);
  // All five requests go out before anything is read, and each has its own token. Progress can
  // thus be sorted by stream even if messages of different requests were mixed.
  child.send(tools_call("1", "zir_backtest", "{" + cross + R"(,"title":"T","tickers":)" + all + "," + data + "}", "\"backtest\"") +
             tools_call("2", "zir_scan", "{" + cross + R"(,"title":"T","tickers":)" + all + "," + data + "}", "\"scan\"") +
             tools_call("3", "zir_explore", R"({"script":"AddColumn(C, \"Close\");","title":"T","tickers":)" + all + "," + data + "}", "\"explore\"") +
             tools_call("4", "zir_optimize", R"({"script":"n = Optimize(\"n\", 20, 10, 30, 10); Buy = Cross(C, MA(C, n)); Sell = Cross(MA(C, n), C);","tickers":)" + three + "," + data + "}", "\"optimize\"") +
             tools_call("5", "zir_backtest", "{" + cross + R"(,"title":"T","tickers":)" + three + "," + data + R"(,"validation":{"mode":"holdout"}})", "\"robustness\""));
  child.close_stdin();
  const std::vector<std::string> lines = all_lines(child);
  EXPECT_EQ(child.wait_exit(), 0);

  std::map<std::string, std::vector<Json>> streams;
  std::map<std::string, bool> answered;
  const std::map<std::string, std::string> token_of_id = {
      {"1", "backtest"}, {"2", "scan"}, {"3", "explore"}, {"4", "optimize"}, {"5", "robustness"}};
  for (const std::string& line : lines) {
    const Json message = quenlor::jsonrpc::parse_message(line);
    // Notifications have a method and replies do not, which is how the two are told apart.
    if (message.contains("method")) {
      ASSERT_EQ(message["method"], "notifications/progress");
      const std::string token = message["params"]["progressToken"].get<std::string>();
      // Progress that arrives after the answer to its own request breaks the protocol, so the
      // order of the lines matters here.
      EXPECT_FALSE(answered[token]) << "progress after the reply: " << line;
      streams[token].push_back(message["params"]);
      continue;
    }
    const std::string id = message["id"].dump();
    EXPECT_TRUE(message.contains("result")) << line.substr(0, 300);
    // The id leads back to the token, because a reply does not carry the token itself. at throws
    // for an id that was never sent.
    answered[token_of_id.at(id)] = true;
  }
  ASSERT_EQ(answered.size(), 5u);
  for (const auto& [token, stream] : streams) {
    ASSERT_FALSE(stream.empty()) << token;
    for (std::size_t i = 0; i < stream.size(); ++i) {
      const double progress = stream[i]["progress"].get<double>();
      if (i > 0) {
        // An equal value is a failure too: every step must be greater than the one before in its
        // own stream.
        EXPECT_GT(progress, stream[i - 1]["progress"].get<double>()) << token << " at " << i;
      }
      // A total may be null when the amount of work is unknown; when there is one, progress must
      // not pass it.
      if (!stream[i]["total"].is_null()) {
        EXPECT_GE(stream[i]["total"].get<double>(), progress) << token;
      }
    }
  }
  EXPECT_EQ(streams["backtest"].front()["message"], "Fetching data 0/20 tickers");
  EXPECT_EQ(streams["backtest"].back()["message"], "Interpreter inference");
  EXPECT_EQ(streams["robustness"].back()["message"], "Backtest complete");
  EXPECT_EQ(streams.size(), 5u);
}

TEST_F(ZirserveProgram, RepeatedKeysAreRefusedAndIdsComeBackAsSent) {
  ChildProcess child(ZIRSERVE_PROGRAM, {}, environment(true));
  // Thirty digits fit neither a 64-bit integer nor a double without loss, so the id survives just
  // if its text is kept.
  const std::string big_id = "123456789012345678901234567890";
  // The keys are repeated at two depths, with different answers: inside the tool's arguments the
  // tool call fails with -32000, while in params itself the request is invalid with -32602.
  child.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zir_doctor","arguments":{"script":"Buy = C > O;","script":"Sell = C < O;"}}})" "\n"
             R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zir_doctor","name":"zir_scan","arguments":{"script":"Buy = C > O;"}}})" "\n");
  // Both replies are read before more is sent, which leaves the program idle for the next part.
  EXPECT_EQ(child.read_line(), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"Invalid arguments for zir_doctor"}})");
  EXPECT_EQ(child.read_line(), R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Invalid params: duplicate field `name`"}})");
  // Nothing is served now, so the replies keep the order of the requests.
  child.send(R"({"jsonrpc":"2.0","id":)" + big_id + R"(,"method":"ping"})" "\n"
             R"({"jsonrpc":"2.0","id":)" + big_id + R"(,"method":"tools/call","params":{"name":"zir_doctor","arguments":{"script":"Buy = C > O;"}}})" "\n"
             R"({"jsonrpc":"2.0","id":-1.50,"method":"nope"})" "\n");
  child.close_stdin();
  const std::vector<std::string> lines = all_lines(child);
  EXPECT_EQ(child.wait_exit(), 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":)" + big_id + R"(,"result":{}})");
  EXPECT_EQ(lines[1].rfind(R"({"jsonrpc":"2.0","id":)" + big_id + R"(,"result":{"structuredContent":{"script_title":"ZIR Script")", 0), 0u)
      << lines[1].substr(0, 200);
  // A number parsed and written again would come back as -1.5; the final zero shows that the id is
  // returned as text.
  EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":-1.50,"error":{"code":-32601,"message":"Method not found: nope"}})");
  // The event log shows the replies as they were written.
  EXPECT_NE(event_log().find("] RESPONSE {\"jsonrpc\":\"2.0\",\"id\":" + big_id + ",\"result\":{}}"), std::string::npos);
}

// A data service whose answer waits until the test lets it go: the tool that
// fetches from it is provably still running meanwhile.
class HeldChart {
 public:
  // The handler runs on the server's side and keeps a pointer to this object, which is why copying
  // is forbidden below. The test declares the server first, so this object is destroyed before it.
  explicit HeldChart(FakeHttpServer& server) {
    server.route("GET", "/v8/finance/chart/AAPL", [this](const RecordedRequest&) {
      std::unique_lock lock(mutex_);
      // Set under the lock and before the wait, so the test learns that the fetch has begun while
      // its answer is still held back.
      requested_ = true;
      changed_.notify_all();
      // The wait gives up the mutex, without which release could not set its flag. The 120 seconds
      // are an upper bound, so a forgotten release cannot block the server for good.
      changed_.wait_for(lock, 120s, [&] { return released_; });
      return FakeReply{.body = chart(), .content_type = "application/json"};
    });
  }

  // If an assertion ends the test early, a handler that is still waiting is let go here.
  ~HeldChart() { release(); }
  HeldChart(const HeldChart&) = delete;
  HeldChart& operator=(const HeldChart&) = delete;

  bool wait_until_requested() {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting, so a request that came earlier is not missed. The
    // result is false if none comes within 60 seconds.
    return changed_.wait_for(lock, 60s, [&] { return requested_; });
  }

  void release() {
    std::lock_guard lock(mutex_);
    // The flag stays set, so later requests for the chart are answered at once.
    released_ = true;
    changed_.notify_all();
  }

 private:
  // Forty daily bars from 2024-01-02.
  static std::string chart() {
    std::string timestamps;
    std::string closes;
    for (int day = 0; day < 40; ++day) {
      // The first stamp is 14:30 UTC on 2 January 2024, and 86400 seconds are added for each day,
      // weekends included.
      const long long at = 1704205800LL + 86400LL * day;
      timestamps += (day > 0 ? "," : "") + std::to_string(at);
      // The prices move up and down between 100 and 112 (100, 107, 101, 108 and so on), so the
      // averages get crossed. The same list serves as open, high, low, close and volume.
      closes += (day > 0 ? "," : "") + std::to_string(100 + (day * 7) % 13);
    }
    return R"({"chart":{"result":[{"meta":{"symbol":"AAPL"},"timestamp":[)" + timestamps +
           R"(],"indicators":{"quote":[{"open":[)" + closes + "],\"high\":[" + closes + "],\"low\":[" + closes +
           "],\"close\":[" + closes + "],\"volume\":[" + closes + R"(]}]}}],"error":null}})";
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool released_ = false;
};

TEST_F(ZirserveProgram, APingIsAnsweredWhileAnOptimisationRuns) {
  FakeHttpServer yahoo;
  HeldChart chart(yahoo);
  auto env = environment(true);
  // Sends the program's data requests to the local server, so the test needs no network.
  env["QUENLOR_YAHOO_BASE_URL"] = yahoo.base_url();
  ChildProcess child(ZIRSERVE_PROGRAM, {}, env);
  // Optimize runs n from 2 to 6 in steps of 2, that is 2, 4 and 6: the three results counted near
  // the end.
  child.send(tools_call("1", "zir_optimize",
                        R"({"script":"n = Optimize(\"n\", 2, 2, 6, 2); Buy = Cross(C, MA(C, n)); Sell = Cross(MA(C, n), C);","tickers":["AAPL"],"provider":"yahoo","start_date":"2024-01-01","end_date":"2024-03-31"})",
                        "\"opt\""));
  // The ping must not be sent sooner, or it could be answered before the tool has started and
  // prove nothing.
  ASSERT_TRUE(chart.wait_until_requested());

  // The optimisation waits for its bars: the ping's reply comes first.
  const std::string ping_id = "98765432109876543210987654321";
  const auto sent = std::chrono::steady_clock::now();
  child.send(R"({"jsonrpc":"2.0","id":)" + ping_id + R"(,"method":"ping"})" "\n");
  std::string line = child.read_line();
  while (line.find("notifications/progress") != std::string::npos) line = child.read_line();
  // The first line that is not progress is the ping's answer, with its long id unchanged, although
  // the optimisation was asked for first.
  EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":)" + ping_id + R"(,"result":{}})");
  // Far below the optimisation's own time; loose, for loaded machines.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);

  // More requests than the reader used to hold wait behind the tool; the
  // reader still reads past them, applies credentials and answers pings.
  std::string queued;
  // Requests that need the worker, unlike a ping, so they pile up while the tool is held.
  for (int i = 0; i < 150; ++i) queued += R"({"jsonrpc":"2.0","id":)" + std::to_string(1000 + i) + R"(,"method":"tools/list"})" "\n";
  queued += R"({"jsonrpc":"2.0","method":"auth/set","params":{"email":"ann@example.com","access_token":"tok-NEW-1"}})" "\n";
  // Sent last on purpose: once it is answered, the reader must have passed all 150 requests and
  // the new credentials.
  queued += R"({"jsonrpc":"2.0","id":"late","method":"ping"})" "\n";
  child.send(queued);
  line = child.read_line();
  while (line.find("notifications/progress") != std::string::npos) line = child.read_line();
  EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":"late","result":{}})");
  const std::string log = event_log();
  // auth/set has no id and gets no reply, but the log notes that it was handled.
  EXPECT_NE(log.find("] RESPONSE notification/no-response"), std::string::npos) << log.substr(0, 2000);
  // The optimisation has no result yet, so all of the above really happened while it was running.
  EXPECT_EQ(log.find("\"id\":1,\"result\""), std::string::npos);

  // Let the bars through: the optimisation's result follows, then the rest in order.
  chart.release();
  child.close_stdin();
  std::vector<Json> replies;
  for (const std::string& text : all_lines(child)) {
    const Json message = quenlor::jsonrpc::parse_message(text);
    // Progress messages are left out, so the list holds replies alone and can be compared by
    // position.
    if (!message.contains("method")) replies.push_back(message);
  }
  // One optimisation and 150 lists; both pings were read earlier.
  ASSERT_EQ(replies.size(), 151u);
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[0]["result"]["structuredContent"]["result"].size(), 3u) << replies[0].dump().substr(0, 400);
  // The queued requests are answered in the order sent, even though the last ping overtook them.
  for (int i = 0; i < 150; ++i) EXPECT_EQ(replies[1 + i]["id"], 1000 + i);
  EXPECT_EQ(child.wait_exit(), 0);
}

TEST_F(ZirserveProgram, TheCredentialsLeaveTheProcessEnvironment) {
  auto env = environment(true);
  ChildProcess child(ZIRSERVE_PROGRAM, {}, env);
  // Once a reply has come, start-up is over.
  child.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  // Waiting for this reply matters: before it, the program might not yet have removed the
  // credentials.
  EXPECT_EQ(child.read_line(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  // This file shows the memory in which the kernel placed the environment at start. unsetenv drops
  // a variable from the list but leaves its bytes there, so the text itself has to be wiped as
  // well.
  const std::string environ_text = file_text("/proc/" + std::to_string(child.pid()) + "/environ");
  // Finding HOME proves that the file was readable and not empty; otherwise the four absences
  // below would mean nothing.
  EXPECT_NE(environ_text.find("HOME=" + home.string()), std::string::npos);
  EXPECT_EQ(environ_text.find(kToken), std::string::npos);
  EXPECT_EQ(environ_text.find("QUENLOR_ACCESS_TOKEN"), std::string::npos);
  EXPECT_EQ(environ_text.find("ann@example.com"), std::string::npos);
  EXPECT_EQ(environ_text.find("QUENLOR_EMAIL"), std::string::npos);
  // The credentials were taken all the same.
  child.send(tools_call("2", "zir_doctor", R"({"script":"Buy = C > O;"})"));
  EXPECT_NE(child.read_line().find("\"result\""), std::string::npos);
  // Checked with ASSERT because back() on an empty list of requests would be undefined.
  ASSERT_GE(server.request_count(zirserve_testing::kProfilePath), 1u);
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer " + kToken);
  child.close_stdin();
  EXPECT_EQ(child.wait_exit(), 0);
}

}  // namespace

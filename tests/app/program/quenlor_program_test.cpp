// The built `quenlor` program as a child in a temporary home.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/golden_files.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using test_support::ChildProcess;

using quenlor::golden::read_file;

// Whether `pid` has ended: gone, or a zombie nobody has reaped yet (a
// killed child that its exiting parent left to init, which reaps it in its
// own time). Waits up to five seconds for that.
bool has_ended(pid_t pid) {
  // The steady clock keeps the five seconds true even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still answers it
    // with success, which is why the state in /proc is read as well.
    if (::kill(pid, 0) != 0) return true;
    // If the process disappears between the two checks, the file cannot be read, the line stays
    // empty and no state is found; the next round then sees kill fail.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    std::getline(stat, fields);
    // The state follows the parenthesised command name, which may hold spaces.
    const auto close = fields.rfind(')');
    // In "4321 (sleep) Z 1" the closing parenthesis is at index 11 and the state letter at 13,
    // hence the step of two. The size check keeps a truncated line from being read past its end.
    if (close != std::string::npos && close + 2 < fields.size() && fields[close + 2] == 'Z') return true;
    // Tested after the probes, so a process that is already gone is reported without any sleep.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The start-up's symbol index sync reports on its own schedule (it runs at
// once, signed out here); these tests follow the session's other lines.
bool from_the_index_sync(const std::string& line) {
  // The first topic is matched with its closing quote, so only that exact name counts. The second
  // is left open and takes in each topic that begins with app-status:server; those of
  // app-status:tws are not dropped.
  return line.find("\"symbol-index:update-status\"") != std::string::npos ||
         line.find("\"app-status:server") != std::string::npos;
}

// Reads on until a line comes that is not the index sync's. The limit applies to each read, so
// dropped lines can stretch the total wait. The markers "<eof>" and "<timeout>" match neither
// topic and reach the caller like ordinary lines.
template <class Child>
std::string next_line(Child& child, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  for (;;) {
    std::string line = child.read_line(limit);
    if (!from_the_index_sync(line)) return line;
  }
}

// The same filter for text that was collected whole, as the FIFO test does, instead of being read
// line by line.
std::string without_index_sync(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    // A missing newline gives npos, the largest size_t, which min turns into the text's length.
    // For "a\nb" the ends are 1 and 3, and the next start, 4, stops the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    // The newline is put back only where there was one, so an unfinished last line stays
    // unfinished and the result can be compared exactly.
    if (!from_the_index_sync(line)) out += line + (end < text.size() ? "\n" : "");
    start = end + 1;
  }
  return out;
}

// Each test gets a new fixture object and with it its own home. Starts within one test share that
// home, so a second start finds the settings, logs and databases the first one left. Children are
// locals of the test bodies and are destroyed before the folder is.
class QuenlorProgram : public ::testing::Test {
 protected:
  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env{{"HOME", home.path().string()}};
    // Start-up asks the application API for its documents: a closed local
    // port, so that no test reaches the real service.
    env["QUENLOR_APP_API_URL"] = "http://127.0.0.1:9";
    // getenv returns null for an unset variable, and a std::string cannot be assigned from null,
    // so PATH is left out in that case.
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    return env;
  }
  // For tests that talk to the program step by step. The caller owns the child and has to close
  // its input, or request an exit, before waiting for its end.
  std::unique_ptr<ChildProcess> start(std::vector<std::string> args) const {
    return std::make_unique<ChildProcess>(QUENLOR_PROGRAM, std::move(args), environment());
  }
  // Runs to the end with `input` on standard input: the status, the output.
  std::pair<std::optional<int>, std::vector<std::string>> run(std::vector<std::string> args, const std::string& input,
                                                              std::string* error = nullptr) const {
    // All input is sent and standard input closed before the first read; the end of input is what
    // makes `ipc` and the `dev` subcommands finish. It suits fixed scripts, not exchanges in which
    // a later line depends on an earlier answer.
    auto child = start(std::move(args));
    child->send(input);
    child->close_stdin();
    std::vector<std::string> lines;
    for (;;) {
      const std::string line = child->read_line(std::chrono::seconds(30));
      // A timeout ends the reading just as the end of output does and is not reported separately:
      // the caller sees it as missing lines or as an unexpected status.
      if (line == "<eof>" || line == "<timeout>") break;
      if (!from_the_index_sync(line)) lines.push_back(line);
    }
    const auto status = child->wait_exit(std::chrono::seconds(30));
    // Taken after the wait for the exit, so that messages written on the way out can be in it.
    if (error) *error = child->error_text();
    return {status, lines};
  }
  // The data folder under HOME that applies when XDG_DATA_HOME is not set; environment() sets only
  // HOME. The files of the signed-out user are below users/anonymous.
  fs::path data() const { return home.path() / ".local" / "share" / "quenlor"; }
  fs::path backend_log() const { return home.path() / ".quenlor" / "log" / "quenlor_backend.log"; }
  fs::path frontend_log() const { return home.path() / ".quenlor" / "log" / "quenlor_frontend.log"; }

  test_support::TempFolder home;
};

// The two FIFO options go together, so either one alone is a usage error. So are an unknown
// option, an unknown word, and `dev` with no subcommand or an unknown one.
TEST_F(QuenlorProgram, UsageErrorsEndWithTwo) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"window"}, {"ipc", "--ipc-in", "x"}, {"ipc", "--ipc-out", "y"}, {"ipc", "--loud"}, {"dev"},
           {"dev", "nope"}}) {
    std::string error;
    const auto [status, lines] = run(args, "", &error);
    EXPECT_EQ(status, 2) << ::testing::PrintToString(args);
    EXPECT_THAT(error, HasSubstr("usage: quenlor ipc"));
  }
}

// Alone, the program is the application in its window: with no display to
// show it on, it says so and ends with 1 (the window's own tests run it on
// a display: tests/app/gtk).
TEST_F(QuenlorProgram, AloneItNeedsADisplay) {
  // environment() passes no display variable, so the result does not depend on the desktop the
  // tests are started from.
  std::string error;
  const auto [status, lines] = run({}, "", &error);
  EXPECT_EQ(status, 1);
  EXPECT_THAT(error, HasSubstr("error while building quenlor app: cannot open display"));
  EXPECT_TRUE(lines.empty());
}

TEST_F(QuenlorProgram, ListsTheCommandTable) {
  const auto [status, lines] = run({"ipc", "--list-commands"}, "");
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 161u);
  // The rows are compared as text, so the order of the keys is part of what is checked, not just
  // their values.
  EXPECT_EQ(lines[0], R"({"name":"start_ibtws_service","runsOn":"runtime","bound":true,"developer":false})");
  EXPECT_EQ(lines.back(), R"({"name":"grafyn_monitor_open","runsOn":"runtime","bound":true,"developer":true})");
  std::size_t main_rows = 0;
  // The comparison gives a bool that counts as 0 or 1. The ten rows are the ones
  // DesktopCommandsOverTheHeadlessWindow lists by name and wants bound, so adding a main-thread
  // command means changing both tests.
  for (const std::string& line : lines) main_rows += Json::parse(line)["runsOn"] == "main";
  EXPECT_EQ(main_rows, 10u);
  EXPECT_FALSE(fs::exists(data()));  // nothing started
}

// An empty home: the application starts, refuses bad calls, logs the view's
// line redacted, and exits cleanly, killing the bridge it holds.
TEST_F(QuenlorProgram, StartsRefusesLogsAndExits) {
  auto child = start({"ipc"});
  // The ready line has to be taken first; otherwise each later read would get the answer to the
  // request before it.
  ASSERT_EQ(next_line(*child), R"({"type":"ready"})");
  struct Refusal {
    const char* cmd;
    const char* error;
  };
  const std::string long_name(42, 'a');
  // Near misses of a real name: one letter too many, another case, nothing at all and a long run
  // of letters. Names match exactly, and the refused name is repeated unchanged, so the empty one
  // leaves two spaces in the message.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"auth_logoutx", "Command auth_logoutx not found"},
      {"Auth_logout", "Command Auth_logout not found"},
      {"", "Command  not found"},
      {long_name, "Command " + long_name + " not found"},
  };
  int id = 0;
  for (const auto& [cmd, error] : refusals) {
    // The id is raised while the request is built, and the expected answer then uses the same
    // value, so an answer to another request would fail the comparison.
    child->send(Json{{"type", "invoke"}, {"id", ++id}, {"cmd", cmd}, {"args", Json::object()}}.dump() + "\n");
    EXPECT_EQ(Json::parse(next_line(*child)), (Json{{"type", "reject"}, {"id", id}, {"error", error}}));
  }
  // A log line gets no answer. The next line read is therefore the reply to the tws_child request
  // sent after it.
  child->send(R"({"type":"log","level":"info","message":"page says access_token=abc123"})" "\n");
  // Sleeps for 60 seconds, far longer than the test needs, so that the process can only be gone at
  // the end because the program stopped it.
  child->send(R"({"type":"dev","op":"tws_child","program":"sleep","args":["60"]})" "\n");
  const Json started = Json::parse(next_line(*child));
  ASSERT_TRUE(started.contains("value")) << started;
  const pid_t twslink = started["value"]["pid"].get<pid_t>();
  // Shows that the process really ran; without this, has_ended would also accept a pid that was
  // never alive.
  EXPECT_EQ(::kill(twslink, 0), 0);
  // Closing the input asks for the exit. The held process is looked at only after the program
  // itself has ended, because it is stopped on the way out.
  child->close_stdin();
  EXPECT_EQ(next_line(*child), "<eof>");
  EXPECT_EQ(child->wait_exit(), 0);
  EXPECT_TRUE(has_ended(twslink));

  const std::string id_text = read_file(data() / "device-id");
  // The form of a random UUID: the third group starts with the version, 4, and the fourth with 8,
  // 9, a or b.
  EXPECT_THAT(id_text, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  const Json settings = Json::parse(read_file(data() / "users" / "anonymous" / ".settings"));
  // The active workspace is stored as a reference to a workspace's value, so the two have to agree
  // for the first start to open anything.
  EXPECT_EQ(settings["active_workspace"], settings["workspaces"][0]["value"]);
  EXPECT_EQ(settings["workspaces"][0]["projects"][0]["label"], "Get Started");
  const std::string backend = read_file(backend_log());
  EXPECT_THAT(backend, HasSubstr("Creating app state with app_dir: " + data().string()));
  // The UI-control server ran, and its runtime file went with the exit.
  EXPECT_THAT(backend, Not(HasSubstr("Failed to start UI MCP runtime")));
  // The folder stays behind while the file in it is gone. Checking both rules out that the file is
  // absent merely because the folder was never made.
  EXPECT_TRUE(fs::is_directory(home.path() / ".quenlor" / "runtime"));
  EXPECT_FALSE(fs::exists(home.path() / ".quenlor" / "runtime" / "ui-mcp.json"));
  EXPECT_THAT(backend, HasSubstr("App is exiting"));
  EXPECT_THAT(read_file(frontend_log()), HasSubstr("page says access_token=<redacted>"));
  // The line before shows the masked form; this one shows that the value appears nowhere else in
  // the log.
  EXPECT_THAT(read_file(frontend_log()), Not(HasSubstr("abc123")));

  // A second start keeps the settings and the device id.
  const std::string before = read_file(data() / "users" / "anonymous" / ".settings");
  // Empty input makes the program start and exit at once. The settings are compared byte for byte,
  // so merely writing the same content back in another layout would fail.
  const auto [status, lines] = run({"ipc"}, "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(data() / "users" / "anonymous" / ".settings"), before);
  EXPECT_EQ(read_file(data() / "device-id"), id_text);
}

// The children of `parent` whose command name starts with `name`.
std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
  // Looks through /proc for processes whose parent is the given pid. The parent must still be
  // running: once it ends, its children get another parent and can no longer be found this way.
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename().string();
    // Process folders have names made of digits only; entries such as "self" or "meminfo" are
    // passed over, which also keeps stoi from throwing below.
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string fields;
    std::getline(stat, fields);
    // The first opening and the last closing parenthesis enclose the command name even if it
    // contains some itself: "77 (a) b) S 12" gives "a) b". A process that ended since the listing
    // yields an empty line and is skipped.
    const auto open = fields.find('(');
    const auto close = fields.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = fields.substr(open + 1, close - open - 1);
    // What follows the name starts with the state and then the parent's pid, so two reads are
    // enough.
    std::istringstream rest(fields.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // rfind with position 0 tests for a prefix without searching the rest of the string.
    if (ppid == parent && comm.rfind(name, 0) == 0) found.push_back(std::stoi(pid_text));
  }
  return found;
}

TEST_F(QuenlorProgram, TheWebViewsDatabasesAndTheOauthListener) {
  auto child = start({"ipc"});
  ASSERT_EQ(next_line(*child), R"({"type":"ready"})");
  const std::string db = "sqlite:users/anonymous/notes.db";
  // Requests with their expected answers, in an order that matters: the load opens the database,
  // then the table is made, filled and read. An absolute path is refused as a connection url,
  // while the relative one lands under the data folder. The close names no database.
  const std::vector<std::pair<Json, Json>> exchanges = {
      {Json{{"cmd", "plugin:sql|load"}, {"args", {{"db", db}}}}, Json{{"type", "resolve"}, {"value", db}}},
      {Json{{"cmd", "plugin:sql|execute"},
            {"args", {{"db", db}, {"query", "CREATE TABLE n (a INTEGER, b)"}, {"values", Json::array()}}}},
       Json{{"type", "resolve"}, {"value", Json::array({0, 0})}}},
      {Json{{"cmd", "plugin:sql|execute"},
            {"args", {{"db", db}, {"query", "INSERT INTO n VALUES (?, ?)"}, {"values", Json::array({5, "x"})}}}},
       Json{{"type", "resolve"}, {"value", Json::array({1, 1})}}},
      {Json{{"cmd", "plugin:sql|select"}, {"args", {{"db", db}, {"query", "SELECT a, b FROM n"}, {"values", Json::array()}}}},
       Json{{"type", "resolve"}, {"value", Json::parse(R"([{"a":5,"b":"x"}])")}}},
      {Json{{"cmd", "plugin:sql|load"}, {"args", {{"db", "sqlite:/etc/passwd"}}}},
       Json{{"type", "reject"}, {"error", "invalid connection url: sqlite:/etc/passwd"}}},
      {Json{{"cmd", "plugin:sql|close"}, {"args", Json::object()}}, Json{{"type", "resolve"}, {"value", true}}},
  };
  int id = 0;
  for (const auto& [request, expected] : exchanges) {
    Json line = request;
    line["type"] = "invoke";
    line["id"] = ++id;
    child->send(line.dump() + "\n");
    Json answer = Json::parse(next_line(*child));
    // The expected values are written without ids, so the id is removed before the comparison.
    answer.erase("id");
    EXPECT_EQ(answer, expected) << request;
  }
  // Linux keeps only 15 characters of a command name, and this prefix has exactly 15. The engine
  // is still found after the plugin's close, so its process outlives the databases and ends with
  // the program.
  const std::vector<pid_t> engines = children_named(child->pid(), "quenlor-sqlciph");
  ASSERT_EQ(engines.size(), 1u);

  child->send(Json{{"type", "invoke"}, {"id", ++id}, {"cmd", "plugin:oauth|start"}, {"args", Json::object()}}.dump() + "\n");
  const Json started = Json::parse(next_line(*child));
  ASSERT_TRUE(started.contains("value")) << started;
  // The listener picks its port and returns it as the value; the cancel has to name that same
  // port.
  const int port = started["value"].get<int>();
  child->send(Json{{"type", "invoke"}, {"id", ++id}, {"cmd", "plugin:oauth|cancel"}, {"args", {{"port", port}}}}.dump() + "\n");
  EXPECT_EQ(Json::parse(next_line(*child)), (Json{{"type", "resolve"}, {"id", id}, {"value", nullptr}}));

  child->close_stdin();
  EXPECT_EQ(next_line(*child), "<eof>");
  EXPECT_EQ(child->wait_exit(), 0);
  // The pid was noted while the program ran, as the engine could not be looked up by its parent
  // any more.
  EXPECT_TRUE(has_ended(engines[0]));
  // The mask leaves the read, write and execute bits of owner, group and others, so the file must
  // be exactly 0600: any access for group or others fails the test.
  EXPECT_EQ(fs::status(data() / "users" / "anonymous" / "notes.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// The counterpart of the exit with a running bridge: `true` ends at once with status 0, and the
// attempt to kill it at exit is logged with that status while the program still exits with 0.
TEST_F(QuenlorProgram, ABridgeThatEndedByItselfIsReportedAtExit) {
  auto child = start({"ipc"});
  ASSERT_EQ(next_line(*child), R"({"type":"ready"})");
  child->send(R"({"type":"dev","op":"tws_child","program":"true"})" "\n");
  EXPECT_THAT(next_line(*child), HasSubstr(R"("pid")"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it has ended by now
  child->close_stdin();
  EXPECT_EQ(child->wait_exit(), 0);
  EXPECT_THAT(read_file(backend_log()),
              HasSubstr("Failed to kill TWS child process: the process had already exited (exit status 0)"));
}

// The awaited event does not come, so after 100 ms the program reports the failed line, counted
// from 1, and ends with 3 instead of reading on. The first output line is the ready line.
TEST_F(QuenlorProgram, AWaitThatTimesOutEndsWithThree) {
  const auto [status, lines] = run({"ipc"}, R"({"type":"wait","event":"never","timeoutMs":100})" "\n");
  EXPECT_EQ(status, 3);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"({"type":"error","line":1,"error":"timed out waiting for never"})");
}

TEST_F(QuenlorProgram, AStartUpFailureEndsWithOne) {
  // The broken file has to be there before the start. Reading it fails before the ready line is
  // printed, so there is no output at all.
  fs::create_directories(data() / "users" / "anonymous");
  std::ofstream(data() / "users" / "anonymous" / ".settings") << "{broken";
  std::string error;
  const auto [status, lines] = run({"ipc"}, "", &error);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(lines.empty());
  EXPECT_THAT(error, ::testing::StartsWith("failed to get settings store: invalid settings file: "));
}

// The IPC lines through two FIFOs, standard input and output left alone.
TEST_F(QuenlorProgram, SpeaksThroughFifos) {
  const fs::path in = home.path() / "ipc-in";
  const fs::path out = home.path() / "ipc-out";
  // Both FIFOs must exist before the program is started with their paths.
  ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
  auto child = start({"ipc", "--ipc-in", in.string(), "--ipc-out", out.string()});
  // Opening a FIFO waits until its other end is opened too, so these calls return only once the
  // child has opened both. The order matters: if each side waited on a different FIFO, neither
  // would go on.
  const int from = ::open(out.c_str(), O_RDONLY | O_CLOEXEC);
  const int to = ::open(in.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  ASSERT_GE(to, 0);
  const std::string call = R"({"type":"invoke","id":"x","cmd":"nope"})" "\n";
  // The line is short enough for a pipe to take it in one write. The close after it is the end of
  // input that lets the program finish.
  ASSERT_EQ(::write(to, call.data(), call.size()), static_cast<ssize_t>(call.size()));
  ::close(to);
  std::string got;
  char buffer[4096];
  // Reads until the program closes its end. A read returns 0 then, which is why everything it
  // wrote is in the text before the comparison.
  for (ssize_t n; (n = ::read(from, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(from);
  EXPECT_EQ(without_index_sync(got), "{\"type\":\"ready\"}\n{\"type\":\"reject\",\"id\":\"x\",\"error\":\"Command nope not found\"}\n");
  EXPECT_EQ(next_line(*child, std::chrono::seconds(10)), "<eof>");  // nothing on standard output
  EXPECT_EQ(child->wait_exit(), 0);
}

// The desktop commands over the headless window: bound in the table,
// answered as the view expects, and an exit request with a code that ends
// the process with it while its input is still open.
TEST_F(QuenlorProgram, DesktopCommandsOverTheHeadlessWindow) {
  const auto [listed, rows] = run({"ipc", "--list-commands"}, "");
  std::vector<std::string> bound_main;
  for (const std::string& row : rows) {
    const Json r = Json::parse(row);
    // Only rows that are both bound and run on the main thread are collected; the names are then
    // compared in any order, but with none missing and none extra.
    if (r["bound"] == true && r["runsOn"] == "main") bound_main.push_back(r["name"]);
  }
  EXPECT_THAT(bound_main, ::testing::UnorderedElementsAre("webview_open_devtools", "webview_reload_current",
                                                          "menu_is_debug_build", "menu_refresh_recent_docs",
                                                          "set_dock_badge_count", "show_system_notification",
                                                          "notify_user_attention", "updater_get_status",
                                                          "set_trade_alert_preferences", "tws_status_snapshot"));

  auto child = start({"ipc"});
  ASSERT_EQ(next_line(*child), R"({"type":"ready"})");
  // One write with three requests, answered in their order. The menu line depends on the one
  // before it: "open-recent-" followed by a document id works as an entry once that document is in
  // the list. The row holds id, title, project id and project name, and the event carries the
  // first three.
  child->send(R"({"type":"invoke","id":1,"cmd":"menu_refresh_recent_docs","args":{"docs":[["d1","Plan","p1","Alpha"]]}})"
              "\n"
              R"({"type":"menu","id":"open-recent-d1"})" "\n"
              R"({"type":"invoke","id":2,"cmd":"plugin:store|get","args":{"path":"users/anonymous/.settings","key":"workspaces"}})"
              "\n");
  EXPECT_EQ(next_line(*child), R"({"type":"resolve","id":1,"value":null})");
  EXPECT_EQ(next_line(*child),
            R"({"type":"event","event":"menu:open-doc","payload":{"id":"d1","project":"p1","title":"Plan"}})");
  const Json workspaces = Json::parse(next_line(*child));
  EXPECT_EQ(workspaces["value"][0]["label"], "Local Workspace") << workspaces;
  // An exit request without a code does not end the program: the shell request after it still gets
  // its answer. The request with code 0 further down is the one that does.
  child->send(R"({"type":"exit"})" "\n" R"({"type":"shell"})" "\n");
  const Json shell = Json::parse(next_line(*child));
  // The path goes by position through the menu, so adding or moving entries ahead of the recent
  // documents changes these indexes. The label joins the document's title and the project's name.
  EXPECT_EQ(shell["value"]["menu"][1]["items"][3]["items"][0]["label"], "Plan — Alpha");
  child->send(R"({"type":"exit","code":0})" "\n");
  EXPECT_EQ(next_line(*child), "<eof>");
  EXPECT_EQ(child->wait_exit(), 0);
  EXPECT_THAT(read_file(backend_log()), HasSubstr("App is exiting"));
}

// Three forms are masked: a name with a colon, which comes out with "=" and without the blanks, a
// JSON member, which stays valid JSON, and a Bearer token. A line with nothing secret passes
// unchanged.
TEST_F(QuenlorProgram, DevRedactMasksLines) {
  const auto [status, lines] = run({"dev", "redact"}, "refresh-token : v\nplain\n{\"password\":\"p\"} Bearer abcdefghijklm\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"refresh-token=<redacted>", "plain",
                                             R"({"password":"<redacted>"} Bearer <redacted>)"}));
}

TEST_F(QuenlorProgram, DevScriptRunsReadsRunRequests) {
  const std::string input =
      R"({"op":"settings","params":{"dataSourceConfig":{"tickers":[" $AAPL ","AAPL","$$MSFT","",7],"dateRange":{"start":"2021-03-04T10:00:00+02:00"},"initialCapital":0}}})" "\n"
      R"({"op":"settings","params":{"dateRange":{"start":"03/04/2021"}}})" "\n"
      R"({"op":"saved_arguments","value":{"tickers":[],"script":"s","password":"p","x":1}})" "\n"
      R"({"op":"runtime_id","script":"Buy = 1;","config":{"dataSourceConfig":{"tickers":["msft","AAPL"]}}})" "\n"
      R"({"op":"runtime_id","script":"Buy = 1;","config":{"tickers":["AAPL","MSFT"],"report_id":"r"}})" "\n";
  const auto [status, lines] = run({"dev", "script-runs"}, input);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 5u);
  // " $AAPL " and "AAPL" become one entry, "$$MSFT" loses both signs, and the empty text and the
  // number 7 are dropped. 10:00 at +02:00 becomes 08:00 UTC, and a capital of 0 is replaced by
  // 100000.
  EXPECT_EQ(lines[0], R"({"start":"2021-03-04T08:00:00Z","end":"2024-12-31T00:00:00Z","timeframe":"1d",)"
                      R"("barSize":"1 day","provider":"vesko","initialCapital":100000.0,"tickers":["AAPL","MSFT"]})");
  // A bad request is answered on its own line; the ones after it are still read and the status
  // stays 0.
  EXPECT_EQ(lines[1], R"({"error":"Invalid date '03/04/2021': input contains invalid characters"})");
  // Only known arguments are kept, so "password" and "x" are dropped. An empty ticker list counts
  // as given and stays.
  EXPECT_EQ(lines[2], R"({"script":"s","tickers":[]})");
  const auto first = nlohmann::json::parse(lines[3]);
  const auto second = nlohmann::json::parse(lines[4]);
  // The two configs also differ in shape: one nests its tickers under dataSourceConfig, the other
  // has them at the top beside a report_id, which does not enter this id.
  EXPECT_EQ(first["runtimeId"], second["runtimeId"]) << "ticker order and case keep the id";
  EXPECT_EQ(first["marginRuntimeId"], first["runtimeId"]) << "no saved arguments at the request's top";
  EXPECT_NE(second["marginRuntimeId"], second["runtimeId"]);
}

TEST_F(QuenlorProgram, DevScriptRunsReadsLiveRunSettings) {
  const std::string input = R"({"op":"order_type","text":" MOC "})" "\n"
                            R"({"op":"order_type","text":"market-on-close"})" "\n"
                            R"({"op":"execution_mode"})" "\n"
                            R"({"op":"reconciliation_policy","text":"adopt_and_manage"})" "\n"
                            R"({"op":"confidence_test","text":"WALD"})" "\n"
                            R"({"op":"confidence_baseline","settings":{}})" "\n"
                            R"({"op":"confidence_baseline","settings":{"confidenceBaselinePath":"/etc/passwd"}})" "\n";
  const auto [status, lines] = run({"dev", "script-runs"}, input);
  EXPECT_EQ(status, 0);
  // Answers by position. "MOC" is trimmed and recognised, yet the hyphenated spelling is an error.
  // A missing execution mode means PaperLive, "WALD" is another name for sprt in any case shown
  // here, and empty settings mean no baseline, while a path outside the backtest directory is an
  // error.
  const std::vector<std::string> expected = {
      R"("MarketOnClose")",
      R"({"error":"Invalid live order type: market-on-close"})",
      R"("PaperLive")",
      R"({"error":"Invalid reconciliation policy: adopt_and_manage"})",
      R"("sprt")",
      "null",
      R"({"error":"Failed to read confidence baseline /etc/passwd: outside the trusted backtest directory"})",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(QuenlorProgram, DevScriptRunsPreparesReplays) {
  const std::string input =
      R"({"op":"replay_script","script":"Buy = 1;","request":{"leverage":"x"},"tickerCount":2})" "\n"
      R"({"op":"replay_script","script":"Buy = 1;","request":{"backtest_arguments":{"max_positions":6},"max_positions":4},"tickerCount":3})" "\n"
      R"({"op":"force_exit","script":"Buy = 1;","settings":{"forceExitAtClose":true,"forceExitMinutesBefore":2000}})" "\n"
      R"({"op":"futures_commission","script":"Buy = 1;","settings":{"commission_per_contract":null}})" "\n"
      R"({"op":"futures_commission","script":"Buy = 1;","settings":{}})" "\n";
  const auto [status, lines] = run({"dev", "script-runs"}, input);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 5u);
  // A value of the wrong type is refused, not ignored or converted.
  EXPECT_EQ(lines[0], R"({"error":"leverage must be a number"})");
  // The nested backtest_arguments win: 6 is used, not the 4 beside them nor the ticker count of 3.
  // The output line is a JSON string, so the script's quotes appear in it with backslashes.
  EXPECT_THAT(lines[1], HasSubstr(R"(SetOption(\"MaxOpenPositions\", 6);)"));
  // 2000 minutes are cut to 1439, one less than the 1440 of a day.
  EXPECT_EQ(lines[2], R"("Buy = 1;\nSetOption(\"IntradayForceExitAtClose\", 1);\nSetOption(\"IntradayForceExitMinutesBefore\", 1439);\n")");
  // A null commission is an error, but an absent one is not: the request after it returns the
  // script as it was.
  EXPECT_EQ(lines[3], R"({"error":"commission_per_contract must be a finite nonnegative number"})");
  EXPECT_EQ(lines[4], R"("Buy = 1;")");
}

TEST_F(QuenlorProgram, ChartCommandsServeSamplesAndRefuseMissingDatasets) {
  const std::string input =
      R"({"type":"invoke","id":1,"cmd":"get_chart_data","args":{"chartId":"explorer-1","formData":{"viz_type":"bar"}}})" "\n"
      R"({"type":"wait","reply":1})" "\n"
      R"({"type":"invoke","id":2,"cmd":"get_chart_data","args":{"chartId":"x-1","formData":{},"dataSourceId":"ds-42-equity"}})" "\n"
      R"({"type":"wait","reply":2})" "\n"
      R"({"type":"invoke","id":3,"cmd":"get_chart_data","args":{"chartId":"x-1","formData":[]}})" "\n"
      R"({"type":"wait","reply":3})" "\n"
      R"({"type":"invoke","id":4,"cmd":"get_dashboard_data","args":{"dashboardType":"scanner","dashboardId":"abc"}})" "\n"
      R"({"type":"wait","reply":4})" "\n";
  const auto [status, lines] = run({"ipc"}, input);
  EXPECT_EQ(status, 0);
  // The ready line and four answers. The wait lines print nothing; each holds back the next
  // request until the reply it names is out, which fixes the order of the output.
  ASSERT_EQ(lines.size(), 5u);
  // The value is itself JSON text inside the answer, so it is parsed twice.
  const auto bar = Json::parse(Json::parse(lines[1])["value"].get<std::string>());
  // Comparing the dumped text instead of the values makes 60.0 differ from 60 and keeps the order
  // of the keys.
  EXPECT_EQ(bar["data"][0].dump(), R"({"x":"AAPL","RSI":66.2,"Benchmark":60.0})");
  EXPECT_THAT(lines[1], HasSubstr(R"(\"Benchmark\":60.0})"));
  EXPECT_EQ(lines[2], R"({"type":"reject","id":2,"error":"DASHBOARD_DATASET_MISSING:ds-42-equity"})");
  // An array where an object is expected is refused while the arguments are read, and the message
  // names both the argument and the command.
  EXPECT_THAT(lines[3], HasSubstr("invalid args `formData` for command `get_chart_data`"));
  const auto dashboard = Json::parse(Json::parse(lines[4])["value"].get<std::string>());
  EXPECT_EQ(dashboard["config"]["dashboard_title"], "Scanner Dashboard: abc");

  const auto [dev_status, dev_lines] =
      run({"dev", "charts"}, R"({"op":"summary","metrics":{"AllPercent":12}})" "\n"
                             R"({"op":"daily_pnl","dates":["2024-01-01T00:00:00Z","2024-01-02T00:00:00Z"],"equity":[100,90]})" "\n"
                             R"({"op":"ts_index","text":"2020-01-02T00:00:00+08:00","dates":["2020-01-01T00:00:00Z","2020-01-02T00:00:00Z"]})" "\n"
                             R"({"op":"nope"})" "\n");
  EXPECT_EQ(dev_status, 0);
  ASSERT_EQ(dev_lines.size(), 4u);
  EXPECT_THAT(dev_lines[0], HasSubstr(R"({"metric":"Total Return","value":"12.00%","change":""})"));
  // Two dates give one bar, as the first day has no day before it: (90 - 100) / 100 is -10 %. The
  // timestamp is the second date in milliseconds.
  EXPECT_EQ(dev_lines[1], R"({"dataset":{"colnames":["__timestamp","Daily PnL %"],"coltypes":[2,0],"data":[)"
                          R"({"__timestamp":1704153600000,"Daily PnL %":-10.0,"__color":"#dc2626"}]},"changes":[-10.0]})");
  // Midnight at +08:00 on 2 January is 16:00 UTC on the 1st, which lies between the two dates; the
  // index given is that of the later one.
  EXPECT_EQ(dev_lines[2], R"({"index":1})");
  EXPECT_EQ(dev_lines[3], R"({"error":"unknown op: nope"})");
}

// A JSON value keeps one value per key, so a capture option given twice
// would quietly take its last value; the call must be refused, naming the
// field, before the daemon is asked (it is not even running here).
TEST_F(QuenlorProgram, CaptureOptionsGivenTwiceAreRefusedBeforeTheDaemonIsAsked) {
  const std::string good = R"({"fps":5,"show_cursor":true,"buffer_size":4})";
  // The arguments are kept as text because a Json object could not hold the repeated keys these
  // cases are about.
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      {R"({"options":{"fps":5,"show_cursor":true,"buffer_size":4,"fps":6}})",
       "invalid args `options` for command `add_capture_source_command`: duplicate field `fps`"},
      {R"({"options":)" + good + R"(,"options":{"fps":1,"show_cursor":false,"buffer_size":2,"show_cursor":null}})",
       "invalid args `options` for command `add_capture_source_command`: duplicate field `show_cursor`"},
      // The first "options" is the one the call drops.
      {R"({"options":{"fps":1,"fps":2,"show_cursor":true,"buffer_size":1},"options":)" + good + "}",
       "Capture daemon is not running"},
      // Keys outside the options are ignored, repeated or not.
      {R"({"options":{"fps":5,"show_cursor":true,"buffer_size":4,"extra":1,"extra":2}})",
       "Capture daemon is not running"},
      {R"({"options":)" + good + "}", "Capture daemon is not running"},
  };
  std::string input;
  int id = 0;
  for (const auto& c : cases) {
    ++id;
    // The request is put together by hand for the same reason: passing it through Json would drop
    // the repetition before the program saw it.
    input += R"({"type":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"add_capture_source_command","args":)" +
             c.args + "}\n";
    // Waiting for each reply keeps the answers in the order of the cases, so they can be matched
    // by index.
    input += R"({"type":"wait","reply":)" + std::to_string(id) + "}\n";
  }
  const auto [status, lines] = run({"ipc"}, input);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].args);
    // Shifted by one, since the first output line is the ready line.
    const Json reply = Json::parse(lines[i + 1]);
    EXPECT_EQ(reply["type"], "reject");
    EXPECT_EQ(reply["error"], cases[i].error);
  }
}

TEST_F(QuenlorProgram, DevStrategyReportSavesOnceAndRefusesAnotherResult) {
  const std::string key(64, '7');
  // Left open after the last comma, so that each save can add its own datasets and closing braces.
  // The same text with empty datasets is what the later load must return, character for character.
  const std::string snapshot = R"({"version":1,"report_id":"r","scope":{"workspace":"w","project":"p"},)"
                               R"("runtime_id":"rt","script_source":"s","arguments":{},"result":null,"dashboard":{},)";
  // The order tells the story: a load finds nothing, a save stores the report, the same save again
  // is accepted, and one with other datasets is refused. The next load still returns the first
  // version, and it takes the scope as an array as well as an object.
  const std::string input = R"({"op":"load","reportId":"r","scope":{"workspace":"w","project":"p"}})" "\n"
                            R"({"op":"save","snapshot":)" + snapshot + R"("datasets":{}}})" "\n"
                            R"({"op":"save","snapshot":)" + snapshot + R"("datasets":{}}})" "\n"
                            R"({"op":"save","snapshot":)" + snapshot + R"("datasets":{"d":1}}})" "\n"
                            R"({"op":"load","reportId":"r","scope":["w","p"]})" "\n"
                            R"({"op":"purge","workspaces":["w"]})" "\n"
                            R"({"op":"purge","workspaces":[]})" "\n";
  const auto [status, lines] =
      run({"dev", "strategy-report", "--base", (home.path() / "user").string(), "--key", key}, input);
  EXPECT_EQ(status, 0);
  // The two purges show how the list is read: naming "w" deletes nothing and an empty list deletes
  // the one report, so it holds the workspaces to keep.
  const std::vector<std::string> expected = {
      R"({"error":"The original saved report is unavailable. No backtest was run. Recover the original result or explicitly run a new identified experiment."})",
      R"({"ok":true})",
      R"({"ok":true})",
      R"({"error":"This report identity already has a different saved result. Create a new report identity for a rerun."})",
      snapshot + R"("datasets":{}})",
      R"({"deleted":0})",
      R"({"deleted":1})",
  };
  EXPECT_EQ(lines, expected);
  std::string error;
  // A base without a key is a usage error, found before any request is read.
  EXPECT_EQ(run({"dev", "strategy-report", "--base", "x"}, "", &error).first, 2);
  EXPECT_THAT(error, HasSubstr("usage: quenlor dev strategy-report --base DIR --key HEX"));
  EXPECT_EQ(run({"dev", "script-runs", "--extra"}, "").first, 2) << "a subcommand without options takes none";
}

TEST_F(QuenlorProgram, DevTwsHealthFollowsTwslinkLines) {
  const std::string input =
      R"({"op":"start"})" "\n"
      R"({"op":"line","text":"[12:00:01] Error. Id: -1, Code: 2105, Msg: HMDS data farm connection is broken:ushmds"})" "\n"
      R"({"op":"snapshot"})" "\n"
      R"({"op":"line","text":"TWS publish: topic=ibtws:sync x"})" "\n"
      R"({"op":"stop","epoch":7})" "\n"
      R"({"op":"stop","epoch":1})" "\n"
      R"({"op":"futu_activity","text":"Publishing Futu response for \"GetKL\""})" "\n"
      R"({"op":"jump"})" "\n";
  const auto [status, lines] = run({"dev", "tws-health"}, input);
  EXPECT_EQ(status, 0);
  // Eight requests give twelve lines, since the events a request sets off are printed ahead of its
  // own answer. The farm's name is the part after the colon in the message. A stop counts only
  // with the current epoch, so 7 is turned down and 1 accepted. The end of the sync activity comes
  // last, after the answer to the final request.
  const std::vector<std::string> expected = {
      R"({"epoch":1})",
      R"({"emitted":"app-status:tws","payload":{"status":"degraded","detail":"Data farm(s) broken: ushmds"}})",
      R"({})",
      R"({"state":"Connected","epoch":1,"status":"degraded","detail":"Data farm(s) broken: ushmds","historical_available":false})",
      R"({"emitted":"app-status:tws","payload":{"status":"degraded","detail":"Data farm(s) broken: ushmds"}})",
      R"({"emitted":"app-status:tws:activity","payload":{"stage":"begin","kind":"sync"}})",
      R"({})",
      R"({"stopped":false})",
      R"({"stopped":true})",
      R"({"activity":"bars"})",
      R"({"error":"unknown op jump"})",
      R"({"emitted":"app-status:tws:activity","payload":{"stage":"end","kind":"sync"}})",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace

// The document book of the web view: documents made, listed, searched and
// deleted through the plugin "ui-mcp"; the book's opening is the
// application's own call, which encrypts the plain anonymous book under
// the key it is given.
TEST_F(QuenlorProgram, TheDocumentBookThroughThePluginUiMcp) {
  int id = 0;
  // Sends one plugin command and returns the next line as its answer, without the id. It relies on
  // there being just one request under way. The counter is shared by both children, so the ids
  // simply run on in the second.
  const auto call = [&](ChildProcess& child, const std::string& cmd, const Json& args) {
    child.send(Json{{"type", "invoke"}, {"id", ++id}, {"cmd", "plugin:ui-mcp|" + cmd}, {"args", args}}.dump() + "\n");
    Json answer = Json::parse(next_line(child));
    answer.erase("id");
    return answer;
  };
  // Both starts use this file, one after the other: the first child has exited before the second
  // is given the path and the key.
  const fs::path book = data() / "users" / "anonymous" / "vesko-book.db";
  {
    auto child = start({"ipc"});
    ASSERT_EQ(next_line(*child), R"({"type":"ready"})");
    const Json made = call(*child, "vesko_book_create_document", {{"request", {{"title", "Plan"}, {"content", "<p>buy</p>"}}}});
    ASSERT_EQ(made["type"], "resolve") << made;
    // The document is stored with a centred heading made from its title and a table-of-contents
    // element in front of the content that was sent.
    EXPECT_EQ(made["value"]["content"], R"(<h1 dir="auto" style="text-align: center">Plan</h1><toc></toc><p>buy</p>)");
    EXPECT_EQ(call(*child, "vesko_book_search_documents", {{"request", {{"query", "BUY"}}}})["value"]["count"], 1);
    // Two kinds of refusal: a command that exists but is kept from the web view, and one that does
    // not exist at all.
    EXPECT_EQ(call(*child, "init_sqlite_resources", {{"request", Json::object()}}),
              (Json{{"type", "reject"}, {"error", "Command plugin:ui-mcp|init_sqlite_resources is not allowed for the web view"}}));
    EXPECT_EQ(call(*child, "ping", Json::object()),
              (Json{{"type", "reject"}, {"error", "Command plugin:ui-mcp|ping not found"}}));
    child->close_stdin();
    EXPECT_EQ(next_line(*child), "<eof>");
    EXPECT_EQ(child->wait_exit(), 0);
  }
  // The log line dates from the opening at start-up, before the document was made; the second
  // opening counts 1.
  EXPECT_THAT(read_file(backend_log()), HasSubstr("SQLite resources initialized successfully with 0 resources"));
  // The length is given because the file's header includes the closing zero byte, which a plain C
  // string would lose. The book is thus still an ordinary SQLite file after the first run.
  EXPECT_EQ(read_file(book).rfind(std::string("SQLite format 3\0", 16), 0), 0u);
  {
    // With --as-app the calls count as the application's own, so the opening that was refused
    // above goes through.
    auto child = start({"ipc", "--as-app"});
    ASSERT_EQ(next_line(*child), R"({"type":"ready"})");
    const Json opened = call(*child, "init_sqlite_resources",
                             {{"request", {{"dbPath", book.string()}, {"dbKey", std::string(64, '7')}}}});
    // The one resource is the document from the first run, so the change to an encrypted file kept
    // what was in it.
    EXPECT_EQ(opened, (Json{{"type", "resolve"},
                            {"value", {{"success", true}, {"connected", true}, {"resourceCount", 1}, {"error", nullptr}}}}));
    const Json listed = call(*child, "vesko_book_list_documents", Json::object());
    ASSERT_EQ(listed["value"]["count"], 1) << listed;
    const std::string doc = listed["value"]["documents"][0]["id"];
    EXPECT_EQ(call(*child, "vesko_book_delete_document", {{"documentId", doc}})["value"]["success"], true);
    child->close_stdin();
    EXPECT_EQ(next_line(*child), "<eof>");
    EXPECT_EQ(child->wait_exit(), 0);
  }
  // Read once the program has ended. An encrypted file no longer begins with the readable header,
  // so the prefix is not found at position 0.
  EXPECT_NE(read_file(book).rfind("SQLite format 3", 0), 0u);  // encrypted now
}

// A user's whole account day through the built programs: fake-hosted as a
// child, `quenlor ipc` started three times in one home. Sign in by code,
// notifications arrive; a restart restores the session; sign-out clears it
// all, and the next start finds nobody. The microphone too, with a folder
// of WAV files as the devices.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/fake_http_server.h"
#include "support/json_lines_program.h"
#include "support/temp_folder.h"
#include "support/quiet_chart_data.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::ChildProcess;

// Fixture for the tests that run the built programs against a fake-hosted child. Everything they
// share passes through `env`: the addresses fake-hosted prints, the temporary home, and what a
// test adds before it starts a program.
class AccountProgram : public ::testing::Test {
 protected:
  // Derived fixtures override this to start fake-hosted with arguments of their own, or to leave
  // the start to the test.
  void SetUp() override { start_hosted({}); }

  // Starts fake-hosted with `arguments` and takes the settings it prints.
  void start_hosted(const std::vector<std::string>& arguments) {
    hosted = std::make_unique<ChildProcess>(QUENLOR_FAKE_HOSTED, arguments, std::map<std::string, std::string>{});
    // fake-hosted prints its address first. If another line comes, the failure shows it together
    // with the child's error text.
    const std::string base = hosted->read_line(std::chrono::seconds(10));
    ASSERT_EQ(base.rfind("http://127.0.0.1:", 0), 0u) << base << hosted->error_text();
    // The count must match the number of settings fake-hosted prints. With fewer, the next read
    // runs into its time-out and the check for "export " fails; with more, the rest would stay
    // unread and be missing from `env`.
    for (int i = 0; i < 11; ++i) {
      const std::string line = hosted->read_line(std::chrono::seconds(10));
      // export NAME='VALUE'
      const auto eq = line.find('=');
      ASSERT_EQ(line.rfind("export ", 0), 0u) << line;
      exports += line + "\n";
      // "export " is 7 characters long, and the value lies between the quotes after the equals
      // sign. For export A='xy' the line has 13 characters and eq is 8: the name is 1 character
      // from 7, the value 13 - 8 - 3 = 2 characters from 10.
      env[line.substr(7, eq - 7)] = line.substr(eq + 2, line.size() - eq - 3);
    }
    // These come after the loop so that they win over a printed setting of the same name. The home
    // is the test's own folder, which keeps the programs away from the real user's files.
    env["HOME"] = home.path().string();
    // With this setting the keychain is a file under the home folder, as the sign-in test checks,
    // so keys outlast a restart.
    env["QUENLOR_KEYCHAIN"] = "file";
    env["QUENLOR_NOTIFY_WAITS_MS"] = "60000,100,100";
    if (const char* path = std::getenv("PATH")) env["PATH"] = path;
    for (const auto& [name, value] : chart_data.env()) env[name] = value;
  }

  // Runs `quenlor ipc` over `lines`: every line it wrote, parsed.
  std::vector<Json> session(const std::vector<std::string>& lines) {
    // Each call starts the program anew with the same settings. What one session leaves for the
    // next is therefore what lies under the home folder or in the running fake-hosted.
    return test_support::run_json_lines(QUENLOR_PROGRAM, {"ipc"}, env, lines);
  }
  // Replies are found by id, so ids must not repeat within one session. They need not rise: one
  // session below sends 3 before 2.
  static Json answer(const std::vector<Json>& lines, int id) { return test_support::reply_line(lines, id); }
  static std::vector<Json> events(const std::vector<Json>& lines, const std::string& name) {
    std::vector<Json> out;
    for (const auto& line : lines) {
      // The type is tested first because only event lines need an `event` field. The lines are
      // const here, and the JSON library's const operator[] must not be asked for a key that is
      // missing, so each line has to carry a type.
      if (line["type"] == "event" && line["event"] == name) out.push_back(line["payload"]);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the child held in `hosted` goes before the folder
  // it may still be writing to.
  test_support::TempFolder home;
  test_support::QuietChartData chart_data;
  std::unique_ptr<ChildProcess> hosted;
  std::map<std::string, std::string> env;
  std::string exports;  // the lines fake-hosted printed after its address
};

// fake-hosted as a person starts it by hand: a script of faults, a log of
// the requests, the settings in a file for the shell, SIGTERM to end it.
class HostedProgram : public AccountProgram {
 protected:
  void SetUp() override {
    // The file must be complete before fake-hosted starts. The unnamed stream closes at the end of
    // this statement, which writes it out. The route lists a single reply, so the first code
    // request gets the 429 and the second is answered by the model.
    std::ofstream(home / "script.json")
        << R"({"routes": {"POST /auth/v1/otp": [{"status": 429, "body": {"msg": "slow down"}}]}})";
    start_hosted({"--script", (home / "script.json").string(), "--log", (home / "hosted.log").string(),
                  "--env-file", (home / "hosted.env").string()});
  }
  static std::vector<std::string> lines_of(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST_F(HostedProgram, ScriptLogAndSettingsFileThenSigterm) {
  // The wait after each call keeps the requests in order. Without it the second could reach
  // fake-hosted first and take the 429 meant for id 1.
  const auto out = session({
      R"({"type":"invoke","id":1,"cmd":"auth_send_otp_email","args":{"email":"ann@example.com"}})",
      R"({"type":"wait","reply":1})",
      R"({"type":"invoke","id":2,"cmd":"auth_send_otp_email","args":{"email":"ann@example.com"}})",
      R"({"type":"wait","reply":2})",
  });
  // Json is the ordered kind, whose equality also looks at the order of the keys: the same fields
  // in another order would not be equal.
  EXPECT_EQ(answer(out, 1),
            Json({{"type", "reject"}, {"id", 1}, {"error", "send otp failed: status 429 Too Many Requests"}}))
      << "the script's fault first";
  EXPECT_EQ(answer(out, 2), Json({{"type", "resolve"}, {"id", 2}, {"value", nullptr}})) << "then the model";

  std::string written;
  // getline drops the line ends, so they are put back to match `exports`, which was gathered with
  // a newline after each line.
  for (const auto& line : lines_of(home / "hosted.env")) written += line + "\n";
  EXPECT_EQ(written, exports);

  // The requests of the sign-in; the application's update check and its
  // get-started documents' sync at start go beside them.
  std::vector<std::string> log;
  for (const auto& line : lines_of(home / "hosted.log")) {
    const std::string path = Json::parse(line)["path"];
    // rfind with position 0 asks whether the path starts with the prefix. Requests from the
    // program's own start-up are left out because they would upset the count and the indexes
    // below.
    if (path != "/app/v1/get-started-docs" && path.rfind("/download/", 0) != 0) log.push_back(line);
  }
  // The count is asserted, not just expected, since log[0] and log[1] are read next.
  ASSERT_EQ(log.size(), 2u);
  const Json first = Json::parse(log[0]);
  EXPECT_EQ(first["path"], "/auth/v1/otp");
  // The `by` field tells who answered, so it shows that the 429 came from the script and the
  // second reply from the built-in model.
  EXPECT_EQ(first["by"], "script");
  EXPECT_EQ(first["status"], 429);
  EXPECT_EQ(first["body"], Json({{"email", "ann@example.com"}, {"create_user", true}}));
  EXPECT_EQ(Json::parse(log[1])["by"], "builtin");

  // An exit code of 0 is expected, so fake-hosted has to handle SIGTERM and end in an orderly way.
  ASSERT_EQ(::kill(hosted->pid(), SIGTERM), 0);
  EXPECT_EQ(hosted->wait_exit(std::chrono::seconds(10)), 0);
}

TEST_F(AccountProgram, SignInRestartSignOut) {
  // The notification daemon is started before anyone is signed in, and the last line waits for its
  // event. This shows that a later sign-in is enough for notifications to arrive, with no second
  // start.
  const auto first = session({
      R"({"type":"invoke","id":1,"cmd":"start_notification_daemon_command","args":{}})",
      R"({"type":"invoke","id":2,"cmd":"auth_send_otp_email","args":{"email":"ann@example.com"}})",
      R"({"type":"wait","reply":2})",
      R"({"type":"invoke","id":3,"cmd":"auth_verify_otp_email","args":{"email":"ann@example.com","token":"123456"}})",
      R"({"type":"wait","reply":3})",
      R"({"type":"wait","event":"new_notifications","timeoutMs":10000})",
  });
  EXPECT_EQ(answer(first, 3)["value"]["user_id"], "user-1") << first.size();
  // One sign-in gives exactly one state change; an event for each of its two calls would fail
  // here.
  ASSERT_EQ(events(first, "auth_state_changed").size(), 1u);
  ASSERT_FALSE(events(first, "new_notifications").empty());
  EXPECT_EQ(events(first, "new_notifications")[0]["unread_total"], 0);
  // The session file and the keychain items are what the next session restores the user from.
  EXPECT_TRUE(fs::exists(home / ".quenlor/auth/user-1_session.enc"));
  EXPECT_TRUE(fs::exists(home / ".quenlor/keychain/items.json"));

  // A new process in the same home, with no sign-in among its lines. The shell state is asked for
  // twice, before and after the sign-out, so that both values of the badge can be compared.
  const auto second = session({
      R"({"type":"invoke","id":1,"cmd":"auth_get_state","args":{}})",
      R"({"type":"wait","reply":1})",
      R"({"type":"invoke","id":3,"cmd":"set_dock_badge_count","args":{"count":3}})",
      R"({"type":"shell"})",
      R"({"type":"invoke","id":2,"cmd":"auth_logout","args":{}})",
      R"({"type":"wait","reply":2})",
      R"({"type":"shell"})",
  });
  const Json restored = answer(second, 1)["value"];
  EXPECT_EQ(restored["user_id"], "user-1") << "the restart restored the session";
  EXPECT_EQ(restored["is_authenticated"], true);
  EXPECT_EQ(answer(second, 2)["type"], "resolve");
  ASSERT_EQ(events(second, "auth_state_changed").size(), 1u);
  EXPECT_EQ(events(second, "auth_state_changed")[0]["is_authenticated"], false);
  // The file seen after the sign-in must be gone, or the next start would find a user again.
  EXPECT_FALSE(fs::exists(home / ".quenlor/auth/user-1_session.enc"));
  // The shell answers carry no id and are told apart by their order: "3" from the count that was
  // set, then null once signed out.
  std::vector<Json> badges;
  for (const auto& line : second) {
    if (line["type"] == "shell") badges.push_back(line["value"]["badge"]);
  }
  EXPECT_EQ(badges, (std::vector<Json>{"3", nullptr})) << "sign-out clears the badge";

  // The third start checks that the sign-out lasted: the state is signed out, and a request for
  // the access token is refused, not answered with an old one.
  const auto third = session({
      R"({"type":"invoke","id":1,"cmd":"auth_get_state","args":{}})",
      R"({"type":"invoke","id":2,"cmd":"auth_get_access_token","args":{}})",
      R"({"type":"wait","reply":2})",
  });
  EXPECT_EQ(answer(third, 1)["value"]["is_authenticated"], false);
  EXPECT_EQ(answer(third, 2), Json({{"type", "reject"}, {"id", 2}, {"error", "AUTH_SESSION_EXPIRED"}}));
}

}  // namespace

namespace {

// The microphone through the built program, a folder of WAV files as the
// machine's devices: a device picked, a recording made, speech chunks as
// events, and a transcript from the model service once signed in.
TEST_F(AccountProgram, MicrophoneRecordingsChunksAndTranscripts) {
  // Each file in this folder is one device, named after the file without its extension.
  const fs::path devices = home / "devices";
  fs::create_directories(devices);
  std::string data;
  // WAV numbers are stored with the low byte first, whatever the machine's own order.
  const auto put16 = [&data](int v) {
    data.push_back(static_cast<char>(v & 0xff));
    data.push_back(static_cast<char>((v >> 8) & 0xff));
  };
  // Three seconds at 16000 samples a second, silent but for samples 16000 to 19199. That is one
  // burst of 200 ms starting at 1.0 s, longer than the 100 ms asked for as minChunkMs, so exactly
  // one chunk is due.
  for (int i = 0; i < 16000 * 3; ++i) put16(i >= 16000 && i < 19200 ? (i % 2 ? 12000 : -12000) : 0);
  std::string wav = "RIFF";
  const auto put32 = [](std::string& out, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
  };
  // The RIFF size counts what follows its own field: 36 header bytes and the data. Here the data
  // is 48000 samples of 2 bytes, 96000 bytes, which gives 96036.
  put32(wav, 36 + static_cast<std::uint32_t>(data.size()));
  // The length is passed because the text holds zero bytes, at the first of which a plain C string
  // would end. After the names come the size of the format part, 16, format 1 for PCM, and one
  // channel.
  wav += std::string("WAVEfmt \x10\0\0\0\x01\0\x01\0", 16);
  put32(wav, 16000);
  // Bytes per second: 16000 samples of 2 bytes on one channel.
  put32(wav, 32000);
  // Two bytes per frame and 16 bits per sample, then the name of the data part. The length is
  // again given because of the zero bytes.
  wav += std::string("\x02\0\x10\0data", 8);
  put32(wav, static_cast<std::uint32_t>(data.size()));
  std::ofstream(devices / "desk.wav", std::ios::binary) << wav << data;
  std::ofstream(devices / "array.wav", std::ios::binary) << wav << data;
  // Set before the session begins, because the program gets its environment when it starts.
  env["QUENLOR_AUDIO_INPUT"] = "wav-dir:" + devices.string();
  env["QUENLOR_AUDIO_SPEED"] = "0";

  // The order matters in two places. The device is picked before the recording, and the first
  // transcription is asked for before the sign-in so that its refusal can be seen; the second
  // comes after the sign-in.
  const auto out = session({
      R"({"type":"invoke","id":1,"cmd":"plugin:mic-recorder|get_available_input_devices","args":{}})",
      R"({"type":"invoke","id":2,"cmd":"plugin:mic-recorder|set_selected_input_device","args":{"deviceName":"desk"}})",
      R"({"type":"invoke","id":3,"cmd":"plugin:mic-recorder|get_selected_input_device","args":{}})",
      R"({"type":"invoke","id":4,"cmd":"plugin:mic-recorder|start_recording","args":{"useTempDir":false}})",
      R"({"type":"wait","reply":4})",
      R"({"type":"invoke","id":5,"cmd":"plugin:mic-recorder|stop_recording","args":{}})",
      R"({"type":"wait","reply":5})",
      R"({"type":"invoke","id":6,"cmd":"plugin:mic-recorder|start_streaming_vad","args":{"options":{"minChunkMs":100}}})",
      R"({"type":"wait","event":"mic-recorder://vad-speech-end","match":{},"timeoutMs":10000})",
      R"({"type":"invoke","id":7,"cmd":"plugin:mic-recorder|stop_streaming_vad","args":{}})",
      R"({"type":"wait","reply":7})",
      R"({"type":"invoke","id":8,"cmd":"transcribe_audio_chunk","args":{"audioBase64":"UklGRg==","format":"wav"}})",
      R"({"type":"wait","reply":8})",
      R"({"type":"invoke","id":9,"cmd":"auth_send_otp_email","args":{"email":"ann@example.com"}})",
      R"({"type":"wait","reply":9})",
      R"({"type":"invoke","id":10,"cmd":"auth_verify_otp_email","args":{"email":"ann@example.com","token":"123456"}})",
      R"({"type":"wait","reply":10})",
      R"({"type":"invoke","id":11,"cmd":"transcribe_audio_full","args":{"audioBase64":"UklGRg==","format":"wav"}})",
      R"({"type":"wait","reply":11})",
  });
  // desk.wav was written first, yet array comes first in the answer, so the order does not follow
  // the writing of the files.
  EXPECT_EQ(answer(out, 1)["value"], Json::array({"array", "desk"}));
  EXPECT_EQ(answer(out, 3)["value"], "desk");
  // The conversion to a string throws when the value is not one, so a failed stop_recording ends
  // the test here.
  const std::string path = answer(out, 5)["value"];
  EXPECT_TRUE(fs::is_regular_file(path)) << answer(out, 5).dump();
  EXPECT_EQ(fs::path(path).parent_path().filename(), "mic-recorder");
  const auto chunks = events(out, "mic-recorder://vad-chunk");
  // One burst must give one chunk, numbered from 1. More would mean that the burst was split or
  // that silence was taken for speech.
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0]["chunkId"], 1);
  EXPECT_EQ(chunks[0]["format"], "wav");
  EXPECT_EQ(events(out, "mic-recorder://vad-speech-start").size(), 1u);
  EXPECT_EQ(answer(out, 8), Json({{"type", "reject"}, {"id", 8}, {"error", "AUTH_SESSION_EXPIRED"}}));
  EXPECT_EQ(answer(out, 11)["type"], "resolve") << answer(out, 11).dump();
  // A rejected call has no string value, and get would throw on it. The empty text lets the test
  // go on to a failure that can be read.
  const std::string transcript = answer(out, 11)["value"].is_string() ? answer(out, 11)["value"].get<std::string>() : "";
  EXPECT_NE(transcript.find("Please transcribe the attached audio clip."), std::string::npos) << transcript;
}

}  // namespace

namespace {

// The symbol index through the built program: signed in, a forced refresh
// downloads fake-hosted's sample index; with fake-hosted gone, the next
// start searches it offline, with its categories and names.
TEST_F(AccountProgram, SymbolIndexRefreshThenOfflineSearch) {
  // The same refresh is asked for twice, before and after the sign-in, so the first refusal can
  // only come from the missing session.
  const auto first = session({
      R"({"type":"invoke","id":1,"cmd":"refresh_symbol_index","args":{}})",
      R"({"type":"wait","reply":1})",
      R"({"type":"invoke","id":2,"cmd":"auth_send_otp_email","args":{"email":"ann@example.com"}})",
      R"({"type":"wait","reply":2})",
      R"({"type":"invoke","id":3,"cmd":"auth_verify_otp_email","args":{"email":"ann@example.com","token":"123456"}})",
      R"({"type":"wait","reply":3})",
      R"({"type":"invoke","id":4,"cmd":"refresh_symbol_index","args":{}})",
      R"({"type":"wait","reply":4})",
  });
  // The three escaped bytes are a dash in UTF-8. The space after them matters: a hex escape takes
  // in as many hex digits as follow it.
  EXPECT_EQ(answer(first, 1), Json({{"type", "reject"},
                                    {"id", 1},
                                    {"error", "Not signed in \xE2\x80\x94 symbol index sync needs an authenticated session"}}));
  EXPECT_EQ(answer(first, 4)["value"], "Symbol index synced: 33 symbols (last_updated 2025-01-02T00:00:00Z)")
      << answer(first, 4).dump();
  const auto phases = events(first, "symbol-index:update-status");
  ASSERT_FALSE(phases.empty());
  // Only the last phase is compared, since the number of steps reported before it may vary. It
  // must agree with the answer text above: 33 symbols and the same date.
  EXPECT_EQ(phases.back(), Json({{"status", "updated"}, {"symbols", 33}, {"last_updated", "2025-01-02T00:00:00Z"}}));
  EXPECT_TRUE(fs::is_regular_file(home / ".quenlor/symbol_search_index.json"));

  // fake-hosted has to be gone before the second session starts. Otherwise a search that still
  // went to the service could pass for an offline one.
  ASSERT_EQ(::kill(hosted->pid(), SIGTERM), 0);
  EXPECT_EQ(hosted->wait_exit(std::chrono::seconds(10)), 0);
  const auto second = session({
      R"({"type":"invoke","id":1,"cmd":"search_financial_symbols","args":{"request":{"query":"sample","limit":3}}})",
      R"({"type":"invoke","id":2,"cmd":"get_supported_symbol_search_categories","args":{}})",
      R"({"type":"invoke","id":3,"cmd":"resolve_symbol_names","args":{"symbols":["acme"," kite ","ZZZ"]}})",
      R"({"type":"invoke","id":4,"cmd":"search_financial_symbols","args":{"request":{"query":"   "}}})",
      R"({"type":"wait","reply":1})",
      R"({"type":"wait","reply":2})",
      R"({"type":"wait","reply":3})",
      R"({"type":"wait","reply":4})",
  });
  const Json search = answer(second, 1)["value"];
  std::vector<std::string> symbols;
  for (const auto& hit : search["data"]) symbols.push_back(hit["symbol"]);
  // The order is part of the check, and the request's limit of 3 sets the length.
  EXPECT_EQ(symbols, (std::vector<std::string>{"SYM", "ACME", "BOLT"})) << search.dump();
  EXPECT_EQ(search["metadata"]["query"], "sample");
  EXPECT_EQ(search["metadata"]["data_source"], "local");
  EXPECT_EQ(answer(second, 2)["value"],
            Json::parse(R"([{"key":"stock","label":"Stocks"},{"key":"future","label":"Future"}])"));
  // Names are matched without regard to case or outer blanks, so "acme" and " kite " come back
  // under ACME and KITE. The unknown ZZZ is left out of the answer and does not fail the call.
  EXPECT_EQ(answer(second, 3)["value"], Json({{"ACME", "Acme Sample Corp"}, {"KITE", "Kite Sample Corp"}}));
  // A query of blanks counts as empty and is refused, which differs from a search that finds
  // nothing.
  EXPECT_EQ(answer(second, 4), Json({{"type", "reject"}, {"id", 4}, {"error", "Search query cannot be empty"}}));
}

}  // namespace

namespace {

// The watchlists through the built programs: a signed-in user writes,
// reads and lists them; a one-shot snapshot in the private runtime folder
// lets the built zirserve resolve watchlist "a" to its symbols, and no
// plain copy lies under the home folder; the purge and its refusal.
TEST_F(AccountProgram, WatchlistsStoreListAndReachTheToolServer) {
  test_support::TempFolder runtime;
  // Replace drops the rights of group and others, which leaves the folder to its owner alone, as a
  // runtime folder has to be.
  fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
  env["XDG_RUNTIME_DIR"] = runtime.path().string();
  // The program is held open here instead of run through session, because the snapshot it writes
  // must stay until the tool server has read it. The release is sent afterwards to the same
  // process.
  ChildProcess quenlor(QUENLOR_PROGRAM, {"ipc"}, env);
  // The two items give their symbol in two ways, directly and inside `data`, and only the first
  // names a section. The second list has no items and is the one that the purge takes later.
  const std::string lists =
      R"([{"id":"a","title":"Tech picks","items":[{"symbol":"ACME","sectionId":"s"},{"data":{"symbol":"BOLT"}}],)"
      R"("sections":[{"id":"s","title":"Core"}]},{"id":"empty","title":"Nothing"}])";
  // A braced list in a for loop needs elements of a single type, so the plain literals are wrapped
  // in std::string to match the line that is joined from parts. The requests with a doubled key
  // must stay raw text: a Json object built here would hold the key once.
  for (const std::string line : {
           std::string(R"({"type":"invoke","id":1,"cmd":"watchlist_read","args":{}})"),
           std::string(R"({"type":"wait","reply":1})"),
           std::string(R"({"type":"invoke","id":2,"cmd":"auth_send_otp_email","args":{"email":"ann@example.com"}})"),
           std::string(R"({"type":"wait","reply":2})"),
           std::string(R"({"type":"invoke","id":3,"cmd":"auth_verify_otp_email","args":{"email":"ann@example.com","token":"123456"}})"),
           std::string(R"({"type":"wait","reply":3})"),
           std::string(R"({"type":"invoke","id":4,"cmd":"watchlist_read","args":{}})"),
           std::string(R"({"type":"wait","reply":4})"),
           R"({"type":"invoke","id":5,"cmd":"watchlist_write","args":{"data":)" + lists + "}}",
           std::string(R"({"type":"wait","reply":5})"),
           std::string(R"({"type":"invoke","id":6,"cmd":"list_watchlists","args":{"request":{"query":" tech "}}})"),
           std::string(R"({"type":"wait","reply":6})"),
           std::string(R"({"type":"invoke","id":7,"cmd":"list_watchlists","args":{"request":{"workspace":"w"}}})"),
           std::string(R"({"type":"wait","reply":7})"),
           std::string(R"({"type":"invoke","id":9,"cmd":"list_watchlists","args":{"request":{"query":"a","query":"b"}}})"),
           std::string(R"({"type":"wait","reply":9})"),
           std::string(R"({"type":"invoke","id":10,"cmd":"run_inplay_refresh","args":{"config":{"tiers":["A"],"tiers":["B"]}}})"),
           std::string(R"({"type":"wait","reply":10})"),
           std::string(R"({"type":"dev","op":"watchlist_snapshot","action":"one_shot"})"),
       }) {
    quenlor.send(line + "\n");
  }
  std::vector<Json> out;
  Json one_shot;
  // The snapshot is the last line sent and its answer is the first of type dev, so all the earlier
  // replies are in `out` when the loop ends. The two markers are what read_line gives at the end
  // of the output or on a time-out.
  while (one_shot.is_null()) {
    const std::string line = quenlor.read_line(std::chrono::seconds(30));
    ASSERT_NE(line, "<eof>") << quenlor.error_text();
    ASSERT_NE(line, "<timeout>");
    out.push_back(Json::parse(line));
    if (out.back()["type"] == "dev") one_shot = out.back();
  }
  EXPECT_EQ(answer(out, 1), Json({{"type", "reject"}, {"id", 1}, {"error", "not authenticated"}}));
  EXPECT_EQ(answer(out, 4)["value"], Json::parse(R"({"watchlists":[]})"));
  EXPECT_EQ(answer(out, 5)["value"], nullptr);
  // The query " tech " finds "Tech picks" despite its blanks and lower case. BOLT names no section
  // and falls into the added __ungrouped__ one, whose order is the largest signed 64-bit number,
  // so it sorts after the user's own sections.
  EXPECT_EQ(answer(out, 6)["value"], Json::parse(R"({"success":true,"data":[{"id":"a","title":"Tech picks",)"
                                                 R"("type":"custom","items":[{"symbol":"ACME","name":"","exchange":"",)"
                                                 R"("section_id":"s"},{"symbol":"BOLT","name":"","exchange":""}],)"
                                                 R"("sections":[{"id":"s","title":"Core","order":0,"item_count":1,)"
                                                 R"("preview_symbols":["ACME"]},{"id":"__ungrouped__","title":"Ungrouped",)"
                                                 R"("order":9223372036854775807,"item_count":1,"preview_symbols":["BOLT"]}]}],)"
                                                 R"("error":null})"));
  EXPECT_EQ(answer(out, 7)["type"], "reject") << "a request without its query is refused";
  EXPECT_EQ(answer(out, 9)["error"],
            "invalid args `request` for command `list_watchlists`: duplicate field `query`");
  EXPECT_EQ(answer(out, 10)["error"],
            "invalid args `config` for command `run_inplay_refresh`: duplicate field `tiers`");
  ASSERT_TRUE(one_shot["value"].is_string()) << one_shot.dump();
  const fs::path snapshot = one_shot["value"].get<std::string>();
  // The path holds the user's id, so snapshots of different users lie in different folders.
  EXPECT_EQ(snapshot.parent_path(), runtime.path() / "quenlor" / "users" / "user-1");
  // The whole home is searched by file name, and a match anywhere in the name counts, so a copy
  // with an added prefix or suffix is found too.
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    EXPECT_EQ(entry.path().filename().string().find("watchlists.zir"), std::string::npos) << entry.path();
  }

  // The tool server resolves the list from the snapshot and reads its bars.
  const fs::path market = home / ".quenlor" / "market" / "1_day";
  // The bars must be in place before the tool server is asked, as its csv provider reads them from
  // this folder.
  fs::create_directories(market);
  for (const char* symbol : {"ACME", "BOLT"}) {
    fs::copy_file(fs::path(QUENLOR_SOURCE_DIR) / "data/market/1_day" / (std::string(symbol) + ".csv"),
                  market / (std::string(symbol) + ".csv"));
  }
  {
    quenlor::testing::FakeHttpServer profile;  // the tool server's sign-in check
    profile.route("GET", "/v1/benchmark/profile", quenlor::testing::FakeReply{.status = 200, .body = "{}"});
    // The tool server gets a short environment of its own and not `env`. HOME has to be the test's
    // folder, because the requests below name their data folder with a leading ~. The fake profile
    // server is declared first and so outlives this process.
    ChildProcess zirserve(ZIRSERVE_PROGRAM, {"--watchlist-store", snapshot.string()},
                          {{"HOME", home.path().string()},
                           {"PATH", "/usr/bin:/bin"},
                           {"QUENLOR_PROFILE_URL", profile.url("/v1/benchmark/profile")},
                           {"QUENLOR_EMAIL", "ann@example.com"},
                           {"QUENLOR_ACCESS_TOKEN", "tok-0123456789abcdef"}});
    // The request text is cut around the watchlist's name, so that the two calls differ in that
    // name alone. In a raw string the backslashes stay, and they serve as the JSON escapes for the
    // quotes around Close.
    const std::string arguments = R"({"script":"AddColumn(C, \"Close\");","title":"T","watchlist":")";
    const std::string data = R"(","provider":"csv","data_dir":"~/.quenlor/market","start_date":"2023-01-01","end_date":"2023-06-30"})";
    zirserve.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zir_explore","arguments":)" +
                  arguments + "a" + data + "}}\n");
    zirserve.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zir_explore","arguments":)" +
                  arguments + "missing" + data + "}}\n");
    Json found = Json::parse(zirserve.read_line(std::chrono::seconds(60)));
    // Two tickers mean that ACME and BOLT were both resolved, so the two ways of writing an item
    // reach the tool server alike.
    EXPECT_EQ(found["result"]["structuredContent"]["ticker_count"], 2) << found.dump();
    Json missing = Json::parse(zirserve.read_line(std::chrono::seconds(60)));
    EXPECT_NE(missing.dump().find("missing"), std::string::npos) << missing.dump();
    // The refusal may come as a tool result marked as an error or as an error of the protocol, and
    // both are accepted. `missing` is not const, so asking it for an absent key adds a null and
    // does not fail.
    EXPECT_TRUE(missing["result"]["isError"] == true || missing.contains("error")) << missing.dump();
    zirserve.close_stdin();
    EXPECT_EQ(zirserve.wait_exit(std::chrono::seconds(30)), 0);
  }

  // The path goes through Json so that it is quoted and escaped as JSON needs. The empty purge
  // comes before the real one; if it removed anything, the last purge and the last read would show
  // it.
  for (const std::string line : {
           R"({"type":"dev","op":"watchlist_snapshot","action":"release","path":)" + Json(snapshot.string()).dump() + "}",
           std::string(R"({"type":"dev","op":"purge_watchlists","referenced":[]})"),
           std::string(R"({"type":"dev","op":"purge_watchlists","referenced":["a"]})"),
           std::string(R"({"type":"invoke","id":8,"cmd":"watchlist_read","args":{}})"),
           std::string(R"({"type":"wait","reply":8})"),
       }) {
    quenlor.send(line + "\n");
  }
  quenlor.close_stdin();
  // With its input closed the program answers what is left and ends, so the loop reads up to the
  // end marker. The lines join the earlier ones in `out`.
  for (;;) {
    const std::string line = quenlor.read_line(std::chrono::seconds(30));
    if (line == "<eof>" || line == "<timeout>") break;
    out.push_back(Json::parse(line));
  }
  EXPECT_EQ(quenlor.wait_exit(std::chrono::seconds(30)), 0) << quenlor.error_text();
  std::vector<Json> dev;
  for (const auto& line : out) {
    if (line["type"] == "dev") dev.push_back(line);
  }
  // The four are the snapshot, its release and the two purges, in the order sent; dev[0] is the
  // snapshot answer already checked.
  ASSERT_EQ(dev.size(), 4u);
  EXPECT_EQ(dev[1], Json({{"type", "dev"}, {"value", nullptr}}));
  EXPECT_FALSE(fs::exists(snapshot)) << "the call's file goes when it ends";
  EXPECT_EQ(dev[2], Json({{"type", "dev"}, {"value", 0}})) << "nothing referenced: taken for a failed scan";
  // With "a" referenced, the other list, "empty", is the one removed, and the read after it finds
  // a single watchlist.
  EXPECT_EQ(dev[3], Json({{"type", "dev"}, {"value", 1}}));
  EXPECT_EQ(answer(out, 8)["value"]["watchlists"].size(), 1u);
}

}  // namespace

// Trade alerts as the trader meets them, through `quenlor ipc` with the
// headless window and the folder audio output: fills spoken by the workers'
// voice and shown as notification and attention request (or toast when the
// window has the focus); the recordings stand in when the voice is down.
class TradeAlertProgram : public AccountProgram {
 protected:
  // Left empty on purpose: each test calls start itself, because the script for fake-hosted
  // differs and has to be written before the child begins.
  void SetUp() override {}
  void start(const std::string& script) {
    if (!script.empty()) {
      std::ofstream(home / "script.json") << script;
      start_hosted({"--script", (home / "script.json").string(), "--log", (home / "hosted.log").string()});
    } else {
      start_hosted({"--log", (home / "hosted.log").string()});
    }
    fs::create_directories(played);
    env["QUENLOR_AUDIO_OUTPUT"] = "file:" + played.string();
    env["QUENLOR_AUDIO_SPEED"] = "0";
    // By now `env` must be complete, since later changes do not reach a running process.
    quenlor = std::make_unique<ChildProcess>(QUENLOR_PROGRAM, std::vector<std::string>{"ipc"}, env);
    // Lines up to "ready" are dropped here, so `seen` begins with what the test itself sets off.
    for (;;) {
      const std::string text = next();
      ASSERT_NE(text, "<eof>") << quenlor->error_text();
      ASSERT_NE(text, "<timeout>");
      if (Json::parse(text)["type"] == "ready") break;
    }
  }
  // What the user does to the main window; the session answers nothing.
  void window(const char* op) {
    quenlor->send(Json{{"type", "window"}, {"label", "main"}, {"op", op}}.dump() + "\n");
  }
  std::string next() { return quenlor->read_line(std::chrono::seconds(30)); }
  // Sends a call and reads up to its answer; the lines before it are kept.
  Json call(int id, const std::string& cmd, const Json& args = Json::object()) {
    quenlor->send(Json{{"type", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump() + "\n");
    for (;;) {
      const std::string line = next();
      // A null answer makes the check on its type fail in the test, where a missing reply is
      // easier to trace than an exception from parsing a marker.
      if (line == "<eof>" || line == "<timeout>") return nullptr;
      Json parsed = Json::parse(line);
      // The id decides which reply is meant, so ids must not repeat within one process. Lines that
      // do not match are kept in `seen`, where the tests look for events.
      if ((parsed["type"] == "resolve" || parsed["type"] == "reject") && parsed["id"] == id) return parsed;
      seen.push_back(std::move(parsed));
    }
  }
  // Sends a line answered by one line of its own (window, shell, dev).
  Json line(const Json& request) {
    quenlor->send(request.dump() + "\n");
    for (;;) {
      const std::string text = next();
      if (text == "<eof>" || text == "<timeout>") return nullptr;
      Json parsed = Json::parse(text);
      // These answers carry no id, so the first line that is no event is taken as the reply. A
      // call whose answer is still open would be mistaken for it; call avoids this by reading up
      // to its own answer.
      if (parsed["type"] == "event") {
        seen.push_back(std::move(parsed));
        continue;
      }
      return parsed;
    }
  }
  // Uses the ids 1 and 2, which is why the tests number their own calls from 3.
  void sign_in() {
    ASSERT_EQ(call(1, "auth_send_otp_email", {{"email", "ann@example.com"}})["type"], "resolve");
    ASSERT_EQ(call(2, "auth_verify_otp_email", {{"email", "ann@example.com"}, {"token", "123456"}})["type"], "resolve");
  }
  // `trades` holds the run's fills so far and `fresh` the ones just added. The earlier fills are
  // needed to work out the position and a closing trade's result, while the announcement is for
  // the new ones.
  void fills(const std::string& run_id, const Json& trades, const Json& fresh) {
    const Json answer = line({{"type", "dev"}, {"op", "fills_recorded"}, {"runId", run_id}, {"fills", trades},
                              {"newFills", fresh}, {"currency", "USD"}});
    ASSERT_NE(answer["type"], "error") << answer.dump();
  }
  // The playback records once `count` are there (at most 20 s).
  std::vector<Json> played_records(std::size_t count) {
    std::vector<Json> out;
    for (int i = 0; i < 400; ++i) {
      // The whole file is read again on each pass, so the records of the pass before must go or
      // they would count twice.
      out.clear();
      std::ifstream in(played / "played.jsonl");
      for (std::string text; std::getline(in, text);) out.push_back(Json::parse(text));
      // With a count of 0 this holds at once, so a check that nothing was played looks a single
      // time and does not wait.
      if (out.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return out;
  }
  // The requests fake-hosted logged for "METHOD PATH" (the log is written as they come).
  std::vector<Json> hosted_log_of(const std::string& key) {
    std::vector<Json> out;
    std::ifstream in(home / "hosted.log");
    for (std::string text; std::getline(in, text);) {
      if (text.empty()) continue;
      Json entry = Json::parse(text);
      if (entry["method"].get<std::string>() + " " + entry["path"].get<std::string>() == key) {
        out.push_back(std::move(entry));
      }
    }
    return out;
  }
  // The order id is made from the execution id, so each fill needs an `exec` of its own to be a
  // separate order.
  static Json buy(double qty, double price, const std::string& exec) {
    return {{"ticker", {{"Symbol", "MNQ"}}}, {"run_symbol", "MNQ"}, {"side", "Buy"}, {"qty", qty},
            {"price", price}, {"order_id", "o-" + exec}, {"execution_id", exec}, {"paper", true}};
  }
  // Only the side differs from a buy; assigning to the existing key keeps its place in the object.
  static Json sell(double qty, double price, const std::string& exec) {
    Json f = buy(qty, price, exec);
    f["side"] = "Sell";
    return f;
  }

  fs::path played = home / "played";
  // Destroyed before the members of the base fixture, so the program goes before fake-hosted and
  // the home folder. As a pointer it can also be replaced when a test needs a second start.
  std::unique_ptr<ChildProcess> quenlor;
  std::vector<Json> seen;
};

TEST_F(TradeAlertProgram, FillsAreSpokenShownAndToastedAsFocusAndPreferencesSay) {
  start("");
  sign_in();
  // The defaults: notifications on, audio off.
  EXPECT_EQ(call(3, "set_trade_alert_preferences", {{"systemNotifications", true}})["error"],
            "invalid args `audio` for command `set_trade_alert_preferences`: command set_trade_alert_preferences "
            "missing required key audio");
  ASSERT_EQ(call(4, "set_trade_alert_preferences", {{"systemNotifications", true}, {"audio", true}})["type"],
            "resolve");
  window("blur");

  const Json first = buy(2, 27304.25, "e1");
  fills("r1", Json::array({first}), Json::array({first}));
  // Speech is made and played in the background, so the test waits for the playback record first.
  // Only then is the request certain to be in fake-hosted's log.
  const auto records = played_records(1);
  ASSERT_EQ(records.size(), 1u);
  // 4800 frames at 24000 a second are 0.2 s of sound. The source "speech" with no clip shows that
  // the voice was used and not a recording.
  EXPECT_EQ(records[0], Json::parse(R"({"seq":1,"source":"speech","clip":null,"rate":24000,"channels":1,"frames":4800})"));
  const auto spoken = hosted_log_of("POST /api/v1/audio/speech");
  ASSERT_EQ(spoken.size(), 1u);
  // The body is compared as text, so the order of its keys counts. The spoken price has no
  // thousands separator, 27304.25, while the notification below shows 27,304.25.
  EXPECT_EQ(spoken[0]["body"].dump(),
            R"({"input":"Paper trade. Live strategy: bought 2 MNQ at 27304.25. Position is now long 2.","voice":"Kore",)"
            R"("instructions":"Calm, clear trading-desk announcer. Brisk pace. Read numbers and tickers precisely.",)"
            R"("response_format":"wav","email":"ann@example.com"})");
  Json shell = line({{"type", "shell"}});
  ASSERT_EQ(shell["value"]["notifications"].size(), 1u);
  EXPECT_EQ(shell["value"]["notifications"][0]["title"], "Order filled · Live strategy");
  EXPECT_EQ(shell["value"]["notifications"][0]["body"], "Bought 2 MNQ @ 27,304.25 (broker, paper)\nNow long 2");
  // The window has lost the focus and the fill opens a position, so attention is asked for in the
  // milder, informational way.
  EXPECT_EQ(shell["value"]["attentionRequests"], Json::parse(R"([{"label":"main","kind":"informational"}])"));

  // Focused: a toast (and the notification); a loss asks critically only when unfocused.
  window("focus");
  // This closes the position at a loss: two bought at 27304.25 and sold at 27300 lose 2 times
  // 4.25, the -8.50 in the toast. A loss is what makes the toast a warning.
  const Json closing = sell(2, 27300, "e2");
  fills("r1", Json::array({first, closing}), Json::array({closing}));
  ASSERT_EQ(played_records(2).size(), 2u);
  shell = line({{"type", "shell"}});
  EXPECT_EQ(shell["value"]["notifications"].size(), 2u);
  EXPECT_EQ(shell["value"]["attentionRequests"].size(), 1u) << "no attention asked while focused";
  Json toast;
  // Events were put aside in `seen` while call and line were reading for their answers. The last
  // toast found is the one compared.
  for (const auto& e : seen) {
    if (e["event"] == "app:toast") toast = e["payload"];
  }
  EXPECT_EQ(toast, Json::parse(R"({"title":"Position closed · Live strategy","message":"Sold 2 MNQ @ 27,300.00 )"
                               R"((broker, paper)\nPosition closed · realized -8.50 USD","severity":"warning",)"
                               R"("timeout":8000})"));

  // Notifications off, unfocused: spoken only. Replay runs say nothing.
  ASSERT_EQ(call(5, "set_trade_alert_preferences", {{"systemNotifications", false}, {"audio", true}})["type"],
            "resolve");
  window("blur");
  const Json again = buy(1, 27310, "e3");
  // The replay's fill is sent ahead of the real one. Had it been announced, its request would come
  // first, and the log would hold more than three by the time the real fill has played.
  fills("r1-replay-1", Json::array({again}), Json::array({again}));
  fills("r1", Json::array({first, closing, again}), Json::array({again}));
  ASSERT_EQ(played_records(3).size(), 3u);
  shell = line({{"type", "shell"}});
  // Both counts are as they were before this fill, so switching notifications off also stops the
  // request for attention.
  EXPECT_EQ(shell["value"]["notifications"].size(), 2u);
  EXPECT_EQ(shell["value"]["attentionRequests"].size(), 1u);
  EXPECT_EQ(hosted_log_of("POST /api/v1/audio/speech").size(), 3u) << "the replay's fill was not announced";

  // The sample announcement, whatever the audio preference.
  ASSERT_EQ(call(6, "set_trade_alert_preferences", {{"systemNotifications", true}, {"audio", false}})["type"],
            "resolve");
  // The request log already held three entries, so the fourth is the sample. It is made and played
  // although audio has just been switched off.
  EXPECT_EQ(call(7, "test_trade_alert_audio")["type"], "resolve");
  const auto sample = hosted_log_of("POST /api/v1/audio/speech");
  ASSERT_EQ(sample.size(), 4u);
  EXPECT_EQ(sample[3]["body"]["input"],
            "This is an Quenlor audio alert. For example: v 1 strategy bought 2 M N Q at 27304.25.");
  EXPECT_EQ(played_records(4).size(), 4u);
  // Closing the input is how the program is told to end; the exit code then shows that it shut
  // down without an error.
  quenlor->close_stdin();
  EXPECT_EQ(quenlor->wait_exit(std::chrono::seconds(30)), 0) << quenlor->error_text();
}

TEST_F(TradeAlertProgram, TheRecordingsStandInWhileTheVoiceIsDown) {
  // The two failures are used up by the first two fills, one each. From the third request on the
  // model answers again, which is how the voice comes back later in the test.
  start(R"({"routes": {"POST /api/v1/audio/speech": [{"status": 503, "body": "voice down"},)"
        R"( {"status": 503, "body": "voice down"}]}})");
  // Signed out the sample cannot be synthesised, and nothing plays.
  const Json signed_out = call(3, "test_trade_alert_audio");
  // This refusal must come before any request is sent. A request would use up one of the two
  // scripted failures, and the second fill would then be spoken.
  EXPECT_EQ(signed_out["type"], "reject");
  EXPECT_TRUE(played_records(0).empty());
  sign_in();
  ASSERT_EQ(call(4, "set_trade_alert_preferences", {{"systemNotifications", false}, {"audio", true}})["type"],
            "resolve");
  const Json a = buy(1, 100, "e1");
  fills("r2", Json::array({a}), Json::array({a}));
  // The fill's recording, then the notice that the voice is unavailable.
  auto records = played_records(2);
  // Two records for one fill: the recording for the fill and the notice after it. They are
  // compared by clip number, and their order in the file is the order of playing.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["source"], "clip");
  EXPECT_EQ(records[0]["clip"], 0);
  EXPECT_EQ(records[0]["rate"], 24000);
  EXPECT_EQ(records[1]["clip"], 11);
  // Bought at 100 and sold at 101, so the position closes with a gain and another recording is
  // chosen than for the opening fill.
  const Json b = sell(1, 101, "e2");
  fills("r2", Json::array({a, b}), Json::array({b}));
  records = played_records(3);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2]["clip"], 2) << "a profit's recording, and no second notice";
  // The voice is back.
  const Json c = buy(1, 102, "e3");
  // No failures are left in the script, so this fill is spoken by the voice again, without a
  // restart or a new sign-in.
  fills("r2", Json::array({a, b, c}), Json::array({c}));
  records = played_records(4);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3]["source"], "speech");
  quenlor->close_stdin();
  EXPECT_EQ(quenlor->wait_exit(std::chrono::seconds(30)), 0) << quenlor->error_text();
}

// The user's token goes to the voice only over https or to this machine,
// and a reply is read up to 16 MiB: a WAV of any length would hold the one
// speech queue.
TEST_F(TradeAlertProgram, TheVoiceIsAskedOnlyOverSafeAddressesAndWithinItsSize) {
  // 17 shifted by 20 bits is 17 MiB, 17825792 bytes, which is 1 MiB over the limit. The letter x
  // needs no escaping, so the text can be set straight into the JSON script.
  const std::string huge(std::size_t{17} << 20, 'x');
  start(R"({"routes": {"POST /api/v1/audio/speech": [{"status": 200, "body": ")" + huge + R"("}]}})");
  sign_in();
  const Json too_long = call(3, "test_trade_alert_audio");
  EXPECT_EQ(too_long["type"], "reject");
  // Only the start of the message is compared, as the rest gives the particular reason.
  EXPECT_EQ(too_long["error"].get<std::string>().rfind("Speech response could not be read: ", 0), 0u) << too_long;
  EXPECT_TRUE(played_records(0).empty());
  quenlor->close_stdin();
  EXPECT_EQ(quenlor->wait_exit(std::chrono::seconds(30)), 0) << quenlor->error_text();

  // The same user, the voice named at a plain-http address elsewhere.
  env["QUENLOR_BASE_URL"] = "http://192.0.2.1/api/v1";
  quenlor = std::make_unique<ChildProcess>(QUENLOR_PROGRAM, std::vector<std::string>{"ipc"}, env);
  // The same wait for "ready" as in start, which is not called again because it would start
  // another fake-hosted as well. There is no sign-in either: the session is restored from the home
  // folder.
  for (std::string text = next(); text != "<eof>" && text != "<timeout>"; text = next()) {
    if (Json::parse(text)["type"] == "ready") break;
  }
  // Taken before the call, so the check below compares against what the first half of the test
  // left in the log. An unchanged count shows that the call was not sent to fake-hosted in place
  // of the address named.
  const std::size_t asked = hosted_log_of("POST /api/v1/audio/speech").size();
  const Json refused = call(4, "test_trade_alert_audio");
  EXPECT_EQ(refused["type"], "reject");
  EXPECT_EQ(refused["error"].get<std::string>().rfind("Speech request failed: ", 0), 0u) << refused;
  EXPECT_EQ(hosted_log_of("POST /api/v1/audio/speech").size(), asked);
  quenlor->close_stdin();
  EXPECT_EQ(quenlor->wait_exit(std::chrono::seconds(30)), 0) << quenlor->error_text();
}

namespace {

// The Live gates through the built programs, signed in: the allocations
// document, no evidence without an exact backtest, a forged baseline
// artifact refused at the start, and a run an earlier process left behind
// reported with what keeps it from settling.
TEST_F(AccountProgram, LiveGatesRefuseForgedEvidenceAndReportOrphanedRuns) {
  {
    // The run is started by a separate process that then ends, so its record stays in the shared
    // home with nobody running it. This has to happen before the session that is to find it.
    ChildProcess zir(ZIR_PROGRAM, {"live", "runs", "start", "orphan", "--execution-mode", "live", "--account", "DU1"},
                     env);
    zir.close_stdin();
    while (zir.read_line(std::chrono::seconds(20)) != "<eof>") {
    }
    ASSERT_EQ(zir.wait_exit(std::chrono::seconds(20)), 0) << zir.error_text();
  }
  const auto yesterday = std::chrono::system_clock::now() - std::chrono::hours(24);
  // The date range ends yesterday, counted in UTC, so the test does not depend on the day it runs.
  // The formatted date takes 10 characters and an end mark, which fits the 16 bytes.
  const std::time_t t = std::chrono::system_clock::to_time_t(yesterday);
  char end[16];
  std::strftime(end, sizeof end, "%Y-%m-%d", std::gmtime(&t));
  Json cfg = {{"provider", "vesko"},
              {"timeframe", "1d"},
              {"tickers", {"AAPL"}},
              {"dateRange", {{"start", "2024-01-01"}, {"end", end}}}};
  const std::string script = "Buy = C > O; Sell = C < O;";
  std::string ref;
  {
    // The reference is worked out by the program itself from the script, the config and the
    // tickers. The test can so name the very artifact that the start below will look for; a
    // made-up reference might be refused for another reason.
    ChildProcess dev(QUENLOR_PROGRAM, {"dev", "script-runs"}, env);
    dev.send(Json({{"op", "eligibility_ref"}, {"script", script}, {"config", cfg}, {"tickers", {"AAPL"}}}).dump() +
             "\n");
    dev.close_stdin();
    const Json reply = Json::parse(dev.read_line(std::chrono::seconds(20)));
    ref = reply["ref"].get<std::string>();
    ASSERT_EQ(ref.size(), 67u) << reply;
    EXPECT_EQ(dev.wait_exit(std::chrono::seconds(20)), 0);
  }
  // What another process of the user could write: a plausible artifact
  // with no MAC of the application's.
  const fs::path dir = home / ".quenlor" / "zir_data" / "backtests";
  fs::create_directories(dir);
  // The file is named after the reference and put in the application's own folder, so neither its
  // name nor its place gives a reason to refuse it.
  const fs::path forged = dir / (ref + ".json");
  std::ofstream(forged) << Json({{"baseline",
                                  {{"recent_window", "w"}, {"mean_return", 0.05}, {"stddev_return", 0.01},
                                   {"win_rate", 0.9}, {"max_drawdown", 0.01}, {"n_trades", 500}}},
                                 {"backtestRef", ref}})
                               .dump(2);
  // A copy, because the prepare call below still needs `cfg` without the live fields. The script,
  // tickers and dates stay the same, so the reference still fits.
  Json live = cfg;
  live["executionMode"] = "live";
  live["account"] = "DU1";
  live["runId"] = "L1";
  live["backtestRef"] = ref;
  live["confidenceBaselinePath"] = forged.string();
  const Json document = Json::parse(R"({"allocations":{"ws::a":{"capital":1000}}})");
  // The allocations are read before the sign-in, after it and after a write. The two Live calls
  // follow while signed in, so a refusal there is not about the session. Lines that carry values
  // are built as Json and dumped, which takes care of the escaping.
  const auto lines = session({
      R"({"type":"invoke","id":1,"cmd":"allocation_read","args":{}})",
      R"({"type":"wait","reply":1})",
      R"({"type":"invoke","id":2,"cmd":"auth_send_otp_email","args":{"email":"ann@example.com"}})",
      R"({"type":"wait","reply":2})",
      R"({"type":"invoke","id":3,"cmd":"auth_verify_otp_email","args":{"email":"ann@example.com","token":"123456"}})",
      R"({"type":"wait","reply":3})",
      R"({"type":"invoke","id":4,"cmd":"allocation_read","args":{}})",
      R"({"type":"wait","reply":4})",
      Json({{"type", "invoke"}, {"id", 5}, {"cmd", "allocation_write"}, {"args", {{"data", document}}}}).dump(),
      R"({"type":"wait","reply":5})",
      R"({"type":"invoke","id":6,"cmd":"allocation_read","args":{}})",
      R"({"type":"wait","reply":6})",
      Json({{"type", "invoke"},
            {"id", 7},
            {"cmd", "live_eligibility_prepare"},
            {"args", {{"scriptSource", script}, {"params", {{"dataSourceConfig", cfg}}}}}})
          .dump(),
      R"({"type":"wait","reply":7})",
      Json({{"type", "invoke"},
            {"id", 8},
            {"cmd", "live_session_start"},
            {"args", {{"scriptSource", script}, {"params", {{"dataSourceConfig", live}}}}}})
          .dump(),
      R"({"type":"wait","reply":8})",
      R"({"type":"invoke","id":9,"cmd":"live_session_rehydrate","args":{}})",
      R"({"type":"wait","reply":9})",
  });
  EXPECT_EQ(answer(lines, 1), Json({{"type", "reject"}, {"id", 1}, {"error", "not authenticated"}}));
  EXPECT_EQ(answer(lines, 4)["value"], Json::parse(R"({"allocations":{}})"));
  EXPECT_EQ(answer(lines, 5)["value"], nullptr);
  // The document comes back as it was written, and the write is announced by a single event.
  EXPECT_EQ(answer(lines, 6)["value"], document);
  ASSERT_EQ(events(lines, "live-allocation-updated").size(), 1u);
  // The file lies under the right reference, yet it does not count as a cached backtest: preparing
  // asks for a new run.
  EXPECT_EQ(answer(lines, 7)["error"],
            "No exact backend backtest is cached for this script, universe, timeframe, date range, and initial capital; "
            "run the backtest again before enabling Live");
  // Here the path of the artifact is given outright, and the message shows that it was refused for
  // not being authenticated and not for its figures.
  EXPECT_EQ(answer(lines, 8)["error"],
            "strategy is not live-eligible: baseline artifact is not authenticated by this application");
  // There is one report, for the run the first process left. The run the session tried to start,
  // L1, was refused and so leaves nothing to report.
  const Json reports = answer(lines, 9)["value"];
  ASSERT_EQ(reports.size(), 1u) << answer(lines, 9);
  EXPECT_EQ(reports[0]["run_id"], "orphan");
  EXPECT_EQ(reports[0]["recovered"], false);
  ASSERT_FALSE(reports[0]["errors"].empty());
  // No brokerage is connected in this test, so the account saved with the run cannot be matched.
  // Only the last error is compared, since others may stand before it.
  EXPECT_EQ(reports[0]["errors"].back(), "no connected brokerage matched the persisted account");
  EXPECT_TRUE(events(lines, "live-session-status").empty()) << "no session was made";
}

}  // namespace

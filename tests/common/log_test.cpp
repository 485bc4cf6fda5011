/*
 * Checks what the logger finally writes: which events pass the level, how fields are quoted, what
 * is masked, and where the line goes. An event is logged through the public calls and comes back
 * through a callback or a file, where its text is compared. The logger's setup is shared by the
 * whole process, so tests that install an output end by setting it up again without their callback
 * or file. QUENLOR_LOG has to be set or cleared before the setup call that should see it. The
 * tests of the filter and of level names call the parsers directly and need no setup.
 */
#include "common/log/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/log/log_setup.h"

namespace {

namespace log = quenlor::log;

// Captures every finished line through the real output path.
class LogCapture : public ::testing::Test {
 protected:
  // The variable is cleared first because it overrides the level given to setup; a value from the
  // developer's shell would change which lines arrive.
  void SetUp() override {
    unsetenv("QUENLOR_LOG");
    install(log::Level::debug);
  }
  // The installed callback holds this fixture's address. Setting the logger up again replaces it
  // before the fixture is destroyed; otherwise a later event would write into a dead vector.
  void TearDown() override {
    unsetenv("QUENLOR_LOG");
    log::setup({.default_level = log::Level::warn});
  }
  // Tests call this again to change the level or to have the environment read anew. The new setup
  // replaces the old one, but lines already captured stay. The text is copied because the callback
  // receives just a view.
  void install(log::Level level) {
    log::setup({.default_level = level,
                .output = log::Output::callback,
                .callback = [this](log::Level l, std::string_view line) { lines.push_back({l, std::string(line)}); }});
  }
  struct Line {
    log::Level level;
    std::string text;
  };
  // Lines in order of arrival. Tests that log in a loop clear it on each round, so index 0 is the
  // line of that round.
  std::vector<Line> lines;
};

// Fields keep the order of the call. A plain value is written bare; one with a space, a quote or a
// line break is quoted and escaped, and an empty one becomes "" so that it can still be seen.
TEST_F(LogCapture, WritesMessageAndFieldsOnOneLine) {
  log::info("Trading hours fetched", {{"calendar", "XNYS"},
                                      {"status", 200},
                                      {"bytes", std::uint64_t{17}},
                                      {"ratio", 0.5},
                                      {"cached", false},
                                      {"note", "two words"},
                                      {"empty", ""},
                                      {"quote", "say \"hi\"\nbye"}});
  // ASSERT rather than EXPECT, since the checks below index the vector and would read past its end
  // if the line were missing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::info);
  EXPECT_EQ(lines[0].text,
            "Trading hours fetched calendar=XNYS status=200 bytes=17 ratio=0.5 cached=false note=\"two words\" "
            "empty=\"\" quote=\"say \\\"hi\\\"\\nbye\"");
}

TEST_F(LogCapture, EscapesControlCharactersInMessages) {
  log::warn("first\nsecond\x01");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "first\\nsecond\\u0001");
}

// The level is inclusive: with warn installed, warn itself passes and info does not. enabled must
// give the same answer as the output.
TEST_F(LogCapture, DropsEventsBelowTheLevel) {
  install(log::Level::warn);
  log::debug("hidden");
  log::info("hidden");
  log::warn("shown");
  log::error("shown too");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].level, log::Level::error);
  EXPECT_FALSE(log::enabled(log::Level::info));
  EXPECT_TRUE(log::enabled(log::Level::warn));
}

// Masking goes by the name before the value and keeps the text around it. "monkey" contains "key"
// but is no secret name, so its value stays. In the URL the mask ends at the ampersand and y=1
// survives.
TEST_F(LogCapture, RedactsSecretsInMessagesAndFields) {
  log::warn("request failed: Authorization: Bearer abc", {});
  log::info("sent", {{"access_token", "t0ps3cret"}, {"monkey", "banana"}});
  log::info("reply", {{"body", R"({"token": "abc"})"}});
  log::info("url", {{"url", "https://h/x?api_key=k&y=1"}});
  // JSON text held in a JSON string (a tool's result), quoted once more by the field.
  log::info("result", {{"body", R"({"text":"{\"token\":\"a\\\"b\",\"n\":1}"})"}});
  // The value is p\w0rd, with one backslash that the field's quoting doubles. The mask has to
  // cover all of it up to the space, leaving "now".
  log::info("login", {{"command", "login password=p\\w0rd now"}});
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].text, "request failed: Authorization: Bearer [REDACTED]");
  EXPECT_EQ(lines[1].text, "sent access_token=[REDACTED] monkey=banana");
  EXPECT_EQ(lines[2].text, R"(reply body="{\"token\": \"[REDACTED]\"}")");
  EXPECT_EQ(lines[3].text, R"(url url="https://h/x?api_key=[REDACTED]&y=1")");
  EXPECT_EQ(lines[5].text, R"(login command="login password=[REDACTED] now")");
  // The secret is a"b, whose inner quote is escaped. A mask that stopped at that quote would leave
  // b in the line; one that ran too far would swallow the n that follows.
  EXPECT_EQ(lines[4].text, R"(result body="{\"text\":\"{\\\"token\\\":\\\"[REDACTED]\\\",\\\"n\\\":1}\"}")");
}

// A secret that begins like a JSON literal is written bare by the field
// formatting and must still be hidden whole.
TEST_F(LogCapture, RedactsBareSecretsThatBeginLikeJsonLiterals) {
  // Each secret is a JSON literal followed by one more character or word. A rule that spared a
  // value on seeing "true" would print "true-love" in clear.
  for (const char* secret : {"true-love", "null.pointer", "false_start", "true+1", "null/x", "false:9"}) {
    lines.clear();
    log::info("signed in", {{"password", secret}, {"user", "ann"}});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "signed in password=[REDACTED] user=ann") << secret;
  }
  lines.clear();
  // Here null and true are whole JSON literals and give nothing away, so they stay readable even
  // under secret names.
  log::info("reply", {{"body", R"({"token": null, "secret": true})"}});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, R"(reply body="{\"token\": null, \"secret\": true}")");
}

// White space between a JSON key and its value becomes "\t", "\n" or "\r"
// when the field quotes the text; the value after it is still hidden.
TEST_F(LogCapture, RedactsJsonValuesAfterEscapedWhiteSpace) {
  // The bodies vary the white space, its place around the colon, the kind of quotes and an array
  // as the value. What remains around the mask differs, so the checks look for the secret and the
  // mask instead of a full line.
  for (const char* body :
       {"{\"password\":\t\"hunter2\"}", "{\"password\":\n  \"hunter2\"}", "{\"password\" :\r\n\t\"hunter2\"}",
        "{\"api_key\":\n[\"hunter2\"]}", "{'password':\t'hunter2'}"}) {
    lines.clear();
    log::info("reply", {{"body", body}});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text.find("hunter2"), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[0].text.find("[REDACTED]"), std::string::npos) << lines[0].text;
  }
}

// Bytes from outside (a peer's reply, a file name) may be any bytes; every
// line that leaves the logger is valid UTF-8, each ill-formed sequence shown
// as U+FFFD, and valid text is left as it is.
TEST_F(LogCapture, LinesAreValidUtf8) {
  // 0xff never occurs in UTF-8. E2 82 is the euro sign without its last byte: the two bytes become
  // one U+FFFD, and the space after them is kept. The complete E2 82 AC passes unchanged.
  log::info("name \xc3\xa9t\xc3\xa9 \xff", {{"raw", "a\xe2\x82 b"}, {"ok", "\xe2\x82\xac"}});
  // F0 9F 98 lacks the fourth byte of its sequence and stands at the very end of the message, so
  // the text runs out in mid-character. It too becomes a single U+FFFD.
  log::info("cut \xf0\x9f\x98", {{"password", "p\xffw"}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "name \xc3\xa9t\xc3\xa9 \xef\xbf\xbd raw=\"a\xef\xbf\xbd b\" ok=\"\xe2\x82\xac\"");
  EXPECT_EQ(lines[1].text, "cut \xef\xbf\xbd password=\"[REDACTED]\"");
}

// The block ends the span's life, which writes the end line. A field added after the start appears
// in that line alone, behind the starting fields.
TEST_F(LogCapture, SpanLogsBeginAndEndWithDurationAtDebug) {
  {
    log::Span span("fetch", {{"symbol", "AAPL"}});
    span.add({"rows", 3});
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, log::Level::debug);
  EXPECT_EQ(lines[0].text, "fetch begin symbol=AAPL");
  // rfind with position 0 tests for a prefix; the measured duration after it differs from run to
  // run.
  EXPECT_EQ(lines[1].text.rfind("fetch end symbol=AAPL rows=3 duration_ms=", 0), 0u) << lines[1].text;
}

// The level is raised before the span is made, so neither its begin line nor its end line may
// appear.
TEST_F(LogCapture, SpanIsSilentWhenDebugIsOff) {
  install(log::Level::info);
  { log::Span span("fetch", {{"symbol", "AAPL"}}); }
  EXPECT_TRUE(lines.empty());
}

// The variable wins over the level given to setup. Spaces and case are ignored, "off" silences
// even errors, and an empty value counts as none, so the given default holds.
TEST_F(LogCapture, LevelComesFromTheEnvironment) {
  setenv("QUENLOR_LOG", " Debug ", 1);
  install(log::Level::warn);
  EXPECT_EQ(log::current_level(), log::Level::debug);

  setenv("QUENLOR_LOG", "off", 1);
  install(log::Level::info);
  log::error("hidden");
  EXPECT_TRUE(lines.empty());

  setenv("QUENLOR_LOG", "", 1);
  install(log::Level::warn);
  EXPECT_EQ(log::current_level(), log::Level::warn);
}

// The complaint is written by setup itself through the output just installed, which is why one
// line is there before the test logs anything.
TEST_F(LogCapture, UnknownEnvironmentLevelKeepsTheDefaultAndSaysSo) {
  setenv("QUENLOR_LOG", "loud", 1);
  install(log::Level::info);
  EXPECT_EQ(log::current_level(), log::Level::info);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::warn);
  EXPECT_EQ(lines[0].text, "QUENLOR_LOG is not a log level; logging at the default level value=loud level=info");
}

// Directives of QUENLOR_LOG: a default level and levels per target, a
// target covering the names below it ("a" covers "a::b", not "ab").
TEST_F(LogCapture, DirectivesSetLevelsPerTarget) {
  constexpr log::Target webview{"webview"};
  constexpr log::Target timing{"quenlor::timing"};
  constexpr log::Target near{"webviews"};
  // The entry without a target replaces the installed info level by warn. Spaces around the commas
  // do not become part of a target's name.
  setenv("QUENLOR_LOG", "warn, webview=debug ,quenlor::timing=trace", 1);
  install(log::Level::info);
  log::info("default hidden");
  webview.debug("webview shown");
  webview.trace("webview hidden");
  // "webviews" begins with "webview" but no "::" follows, so it gets the default warn and this
  // info event is dropped.
  near.info("a longer name is another target: hidden");
  timing.trace("timing shown");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "webview shown");
  EXPECT_EQ(lines[1].text, "timing shown");
  EXPECT_EQ(log::current_level(), log::Level::warn);
}

// Each case adds a list to a filter that starts at info, then asks for the level of one target. A
// refused list must also give an error text.
TEST(LogFilter, ReadsDirectivesAndRefusesWhatDoesNotRead) {
  struct Case {
    const char* list;
    bool reads;
    const char* target;
    log::Level level;
  };
  // The most specific target wins whatever the order: a::b::c takes trace from a::b, not warn from
  // a. When a target is named twice, the last entry counts, so "a=warn,a=error" gives error.
  const Case cases[] = {
      {"info,webview=debug", true, "webview", log::Level::debug},
      {"info,webview=debug", true, "webview::console", log::Level::debug},
      {"info,webview=debug", true, "quenlor", log::Level::info},
      {"a=warn,a::b=trace", true, "a::b::c", log::Level::trace},
      {"a::b=trace,a=warn", true, "a::b", log::Level::trace},
      {"a=warn,a=error", true, "a", log::Level::error},
      {"webview=loud", false, "webview", log::Level::info},
      {"=debug", false, "", log::Level::info},
      {"we bview=debug", false, "webview", log::Level::info},
      {"loud", false, "quenlor", log::Level::info},
  };
  for (const Case& c : cases) {
    log::Filter filter(log::Level::info);
    std::string error;
    EXPECT_EQ(filter.add_list(c.list, &error), c.reads) << c.list;
    // The refused cases expect info, the starting level: a bad entry must not change the level of
    // the target asked for.
    EXPECT_EQ(filter.level_for(c.target), c.level) << c.list << " " << c.target;
    if (!c.reads) {
      EXPECT_FALSE(error.empty()) << c.list;
    }
  }
}

// Lines may show the target and the source line of the call; the
// formatted output gets the whole line with its target.
TEST(LogFormatted, ShowsTargetAndSourceLine) {
  // Pairs of target and line. The callback refers to this local, so the logger has to be set up
  // anew before the test returns.
  std::vector<std::pair<std::string, std::string>> got;
  log::Setup setup;
  setup.filter = log::Filter(log::Level::info);
  setup.output = log::Output::formatted_callback;
  setup.formatted = [&](log::Level, std::string_view target, std::string_view line) {
    got.emplace_back(std::string(target), std::string(line));
  };
  setup.show_target_and_line = true;
  log::setup(setup);
  // The expected number is that of the next source line, so the log call has to stay directly
  // below this one.
  const int line = __LINE__ + 1;
  log::info("hello");
  constexpr log::Target webview{"webview"};
  webview.warn("from the page");
  // Comes before the ASSERT, which may leave the test early; the logger would then keep a callback
  // into variables that are gone.
  log::setup({.default_level = log::Level::warn});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "quenlor");
  // The free functions log under the target "quenlor". The pattern fixes the shape of the UTC
  // time, down to three digits of milliseconds, but not its value.
  EXPECT_THAT(got[0].second, ::testing::MatchesRegex(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{3}Z info quenlor:)" +
                                                     std::to_string(line) + " hello"));
  EXPECT_EQ(got[1].first, "webview");
  // The level is called warn in code but written as "warning" in the line.
  EXPECT_THAT(got[1].second, ::testing::HasSubstr(" warning webview:"));
}

// A pre-redaction step runs first; the kit leaves what it masked as
// "<redacted>" alone and still catches what it left.
TEST(LogPreRedact, RunsBeforeTheKitsRulesWhichSpareItsMask) {
  std::vector<std::string> got;
  log::Setup setup;
  setup.default_level = log::Level::info;
  setup.output = log::Output::callback;
  setup.callback = [&](log::Level, std::string_view line) { got.emplace_back(line); };
  setup.pre_redact = [](std::string_view text) {
    std::string out(text);
    // The 7 is the length of "hunter2"; the mask takes its place and the quotes around it stay.
    if (const auto at = out.find("hunter2"); at != std::string::npos) out.replace(at, 7, "<redacted>");
    return out;
  };
  log::setup(setup);
  // Three secrets, three paths: the token arrives masked, the password is masked by the step
  // above, and the header is left for the built-in rules. If those ran first, the password would
  // read [REDACTED].
  log::info(R"(token=<redacted> body {"password":"hunter2"} X-Api-Key: k1)");
  log::setup({.default_level = log::Level::warn});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], R"(token=<redacted> body {"password":"<redacted>"} X-Api-Key: [REDACTED])");
}

// A refused name must leave the level variable alone: it starts at info, and the failing cases
// expect info afterwards. Surrounding white space is ignored, as in " error\n".
TEST(LogLevel, ParsesNamesInAnyCase) {
  struct Case {
    const char* text;
    bool ok;
    log::Level level;
  };
  for (const Case& c : {Case{"trace", true, log::Level::trace}, Case{"DEBUG", true, log::Level::debug},
                        Case{"Info", true, log::Level::info}, Case{"warn", true, log::Level::warn},
                        Case{"warning", true, log::Level::warn}, Case{" error\n", true, log::Level::error},
                        Case{"off", true, log::Level::off}, Case{"verbose", false, log::Level::info},
                        Case{"", false, log::Level::info}}) {
    log::Level level = log::Level::info;
    EXPECT_EQ(log::parse_level(c.text, level), c.ok) << c.text;
    EXPECT_EQ(level, c.level) << c.text;
  }
}

TEST(LogFile, WritesRedactedLinesToAnOwnerOnlyFile) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "quenlor_log_test.log";
  // A file left by an earlier run could bring its own lines and mode, and the checks below read
  // the first two lines and the rights.
  std::filesystem::remove(path);
  unsetenv("QUENLOR_LOG");
  log::setup({.default_level = log::Level::info, .output = log::Output::file, .file_path = path.string()});
  log::info("signed in", {{"password", "hunter2"}});
  log::info("second event");
  // The lines must have reached the file before it is read back. The setup after it then takes the
  // logger off the file, which is deleted at the end.
  log::flush();
  log::setup({.default_level = log::Level::warn});

  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  // 2024-03-01T14:30:00.123Z info signed in password=[REDACTED]
  EXPECT_NE(line.find("Z info signed in password=[REDACTED]"), std::string::npos) << line;
  EXPECT_EQ(line.find("hunter2"), std::string::npos);
  // One event per line.
  std::getline(in, line);
  EXPECT_NE(line.find("Z info second event"), std::string::npos) << line;
  EXPECT_EQ(line.find("signed in"), std::string::npos) << line;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove(path);
}

// A log file whose directory does not exist yet is created with it, and is
// as private as one whose directory exists.
TEST(LogFile, FileInANewDirectoryIsOwnerOnly) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "quenlor_log_test_dir";
  std::filesystem::remove_all(dir);
  // Two levels are missing, the folder and "nested" inside it, so creating just the last one would
  // not be enough.
  const auto path = dir / "nested" / "app.log";
  unsetenv("QUENLOR_LOG");
  log::setup({.default_level = log::Level::info, .output = log::Output::file, .file_path = path.string()});
  log::info("account opened", {{"account", "U1234567"}});
  log::flush();
  log::setup({.default_level = log::Level::warn});

  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << path;
  EXPECT_NE(line.find("account opened account=U1234567"), std::string::npos) << line;
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::filesystem::remove_all(dir);
}

// Programs start other programs (tool servers, bridges, shell commands): the
// log file must not stay open in them.
TEST(LogFile, IsNotInheritedByChildPrograms) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "quenlor_log_cloexec_test.log";
  std::filesystem::remove(path);
  unsetenv("QUENLOR_LOG");
  log::setup({.default_level = log::Level::info, .output = log::Output::file, .file_path = path.string()});
  log::info("started");
  log::flush();

  int open_on_log = 0;
  // Linux shows each open descriptor of the process here as a link named by its number, so the
  // log's descriptor can be found without asking the logger for it.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    // A descriptor may be closed between listing and reading; the error code turns that into a
    // skip instead of an exception. Links to other files are passed over.
    if (ec || target != path) continue;
    ++open_on_log;
    const int fd = std::stoi(entry.path().filename().string());
    // With this flag set, the kernel closes the descriptor when the process starts another program
    // through exec.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "fd " << fd;
  }
  log::setup({.default_level = log::Level::warn});
  // Without this count the test would pass if no descriptor matched, as the loop would have
  // checked nothing.
  EXPECT_EQ(open_on_log, 1);
  std::filesystem::remove(path);
}

}  // namespace

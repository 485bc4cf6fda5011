// The window for real: build/quenlor with no arguments on Xvfb, with a
// private session bus, the fake tray watcher and notification daemon, and
// the test page, driven as a person and the desktop would (desktop_session.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>

#include "desktop_session.h"
#include "x_client.h"

namespace {

using gtk_testing::DesktopSession;
using gtk_testing::Json;
using gtk_testing::Paint;
using gtk_testing::paint_name;
using gtk_testing::wait_until;
using ::testing::HasSubstr;

// A session on the test page, its main window painted green (the page's
// first call went through the dispatcher and back).
class DesktopWindow : public ::testing::Test {
 protected:
  // Called by each test instead of SetUp(), since some tests need their own options or files
  // first. It goes on in three stages: the session starts, the main window has an X id, and the
  // page has painted itself green.
  void start(DesktopSession::Options options = {}) {
    if (const auto why = DesktopSession::start(session_, options)) GTEST_SKIP() << *why;
    ASSERT_TRUE(wait_until([&] { return !session_->xid("main").empty(); }))
        << "no main window: " << session_->quenlor().error_text();
    // The operands after the macro are evaluated only when the assertion fails, so the extra pixel
    // read and the script cost nothing in a passing run.
    ASSERT_TRUE(session_->wait_paint("main", Paint::green))
        << "the page is " << paint_name(session_->paint("main")) << "; errors "
        << session_->eval("main", "window.quenlorTest && quenlorTest.errors");
  }
  // Needs the session that start() put in session_.
  DesktopSession& s() { return *session_; }
  // What quenlor said on standard error, for a test that failed.
  void TearDown() override {
    // session_ is still null when no desktop could be started, so it is tested before it is used.
    if (session_ && HasFailure()) {
      const std::string& text = session_->quenlor().error_text();
      // Keeps the tail of a long text: 20000 bytes are printed from offset 12000. The size test
      // matters because the subtraction is unsigned and would wrap for a text shorter than 8000.
      std::cerr << "quenlor's standard error (last 8000 bytes):\n"
                << text.substr(text.size() > 8000 ? text.size() - 8000 : 0) << "\n";
    }
  }

  // The value of a promise the page's script makes, waited for: {"ok",
  // "value"} or {"ok":false,"error"}.
  Json settle(const std::string& label, const std::string& promise) {
    // Each call gets a key of its own ("k1", "k2", ...), so a late answer to an earlier promise
    // cannot be taken for this one.
    const std::string key = "k" + std::to_string(next_key_++);
    // The expression is evaluated inside then(), so that a call that throws at once ends as a
    // rejection too. An undefined result is stored as null, because JSON would otherwise drop the
    // "value" key. The trailing null makes the script return immediately with a plain value; the
    // outcome is fetched by the polling below.
    s().eval(label, "(window.__settled = window.__settled || {}, Promise.resolve().then(() => " + promise +
                        ").then((v) => { window.__settled['" + key + "'] = {ok: true, value: v === undefined ? null : v}; }"
                        ", (e) => { window.__settled['" + key + "'] = {ok: false, error: String(e)}; }), null)");
    Json out;
    const bool done = wait_until([&] {
      // null means not settled yet. A promise that resolves to null is still told apart, because
      // it is wrapped as {"ok":true,"value":null}.
      out = s().eval(label, "window.__settled && window.__settled['" + key + "'] || null");
      return !out.is_null();
    });
    // Reached after wait_until's default of 20 seconds. It has the form of a rejection, so callers
    // compare one kind of answer.
    if (!done) return Json{{"ok", false}, {"error", "the promise did not settle"}};
    return out;
  }
  // dump() quotes and escapes the command as a JSON string, which is also a JavaScript literal,
  // and the arguments become an object literal the same way. Names such as
  // "plugin:global-shortcut|register" thus need no care from the caller.
  Json invoke(const std::string& label, const std::string& command, const Json& args = Json::object()) {
    return settle(label, "window.__QUENLOR__.invoke(" + Json(command).dump() + ", " + args.dump() + ")");
  }
  // Brings the window to the keyboard, as a click on it would.
  void focus(const std::string& label) {
    (void)s().run("xdotool windowfocus --sync " + s().xid(label));
    // xdotool sends keys to whichever window has the focus, so a test that types must get here
    // first. The application's own view of the focus is polled as well, since it learns of the
    // change through a later X event.
    ASSERT_TRUE(wait_until([&] {
      const auto w = s().window(label);
      return w && (*w)["active"] == true;
    })) << label << " does not take the focus";
  }
  // Control+Shift+N in the main window (File > New Window): the label of
  // the window it opened, once its page answered; "" when none came.
  std::string open_second_window() {
    // The accelerator belongs to the focused window, and "main" may have lost the focus earlier in
    // the test.
    focus("main");
    s().key("ctrl+shift+n");
    std::string second;
    // rfind(..., 0) == 0 tests for a prefix; "main" itself lacks the dash and does not match. This
    // is meant for one extra window: with several, the last in the set's order would be returned,
    // even if it was open before the key was pressed.
    const bool opened = wait_until([&] {
      for (const std::string& label : labels()) {
        if (label.rfind("main-", 0) == 0) second = label;
      }
      return !second.empty();
    });
    // A window is listed before its page has loaded, so the caller gets the label only after the
    // green paint shows that calls from that page are answered.
    if (!opened || !s().wait_paint(second, Paint::green)) return "";
    return second;
  }
  // Asks the application afresh on each call, so it can be polled while windows come and go.
  std::set<std::string> labels() {
    std::set<std::string> out;
    for (const Json& w : s().windows()) out.insert(w["label"].get<std::string>());
    return out;
  }

  // The test framework builds a new fixture for each test, so no window, log or bus is shared
  // between tests.
  std::unique_ptr<DesktopSession> session_;
  int next_key_ = 1;
};

// Reads the rest of the line after "field: ". In "  Width: 1000" with the field "  Width", the
// match is at 0 and the value starts at 0 + 7 + 2 = 9, giving "1000". Callers include the two
// leading spaces to match the line's start. On a last line without a newline the length is huge
// and substr() cuts it to what is there.
std::string xwininfo_field(const std::string& info, const std::string& field) {
  const auto at = info.find(field + ": ");
  if (at == std::string::npos) return "";
  const auto start = at + field.size() + 2;
  return info.substr(start, info.find('\n', start) - start);
}

TEST_F(DesktopWindow, OneWindowQuenlorOfItsSizeWhosePageTheDispatcherAnswers) {
  start();
  const std::string info = s().run("xwininfo -id " + s().xid("main"));
  EXPECT_THAT(info, HasSubstr("\"Quenlor\""));
  EXPECT_EQ(xwininfo_field(info, "  Width"), "1000");
  EXPECT_EQ(xwininfo_field(info, "  Height"), "800");
  EXPECT_EQ(xwininfo_field(info, "  Map State"), "IsViewable");
  // One application window (the tray's and GTK's own hidden ones aside).
  const std::string tree = s().run("xwininfo -root -children");
  // Counts the entries of the window list that have both the application's class and the main
  // window's size, so its hidden helper windows of other sizes are not counted. Moving on by one
  // character after a match keeps the same entry from being found again.
  std::size_t windows = 0;
  for (std::size_t at = 0; (at = tree.find("(\"quenlor\" \"Quenlor\")  1000x800", at)) != std::string::npos; ++at) {
    ++windows;
  }
  EXPECT_EQ(windows, 1u) << tree;
  // The minimum size is a hint meant for a window manager, and none runs on this display, so the
  // property itself is read.
  const std::string hints = s().run("xprop -id " + s().xid("main") + " WM_NORMAL_HINTS");
  EXPECT_THAT(hints, HasSubstr("minimum size: 600 by 400")) << hints;
  EXPECT_EQ(labels(), (std::set<std::string>{"main"}));
  // The text is written by the test page, so it shows that the answer travelled back into the
  // page.
  EXPECT_EQ(s().eval("main", "document.getElementById('state').textContent"), "IPC answered");
  const auto shot = s().screenshot("quenlor-window.png");
  EXPECT_TRUE(gtk_testing::fs::exists(shot)) << shot;
}

TEST_F(DesktopWindow, OnlyTheApplicationsPagesReachTheDispatcher) {
  start();
  // A page of another scheme, shown by the test hook past the navigation
  // check, has the same script but gets no answer from the application.
  ASSERT_FALSE(s().hook({{"op", "html"},
                         {"window", "main"},
                         {"html", "<html><body style='background:#fff'>other</body></html>"},
                         {"base", "http://other.invalid/"}})
                   .contains("error"));
  // The hook starts a load that ends later; without this wait the next call could still run in the
  // old page and be answered.
  ASSERT_TRUE(wait_until([&] { return s().eval("main", "location.href") == "http://other.invalid/"; }));
  EXPECT_EQ(invoke("main", "menu_is_debug_build"),
            (Json{{"ok", false}, {"error", "IPC is only available to the application's pages"}}));
  // A frame inside an application page is not the page.
  ASSERT_FALSE(s().hook({{"op", "load"}, {"window", "main"}, {"uri", "quenlor://app/index.html"}}).contains("error"));
  // The refusal must belong to the page, not to the window: once an application page is loaded
  // again, its calls are answered as before.
  ASSERT_TRUE(s().wait_paint("main", Paint::green));
  s().eval("main",
           "(() => { const f = document.createElement('iframe'); f.src = 'quenlor://app/index.html';"
           " f.id = 'inner'; document.body.appendChild(f); return null; })()");
  Json inner;
  // The frame comes from the same origin, so the outer page may look into it. Its quenlorTest is
  // missing until its script has run, and its errors are empty until its first call is refused;
  // both cases give null and are polled again.
  ASSERT_TRUE(wait_until([&] {
    inner = s().eval("main", "(() => { const t = document.getElementById('inner').contentWindow.quenlorTest;"
                             " return t && t.errors.length ? t.errors : null; })()");
    return !inner.is_null();
  }));
  EXPECT_EQ(inner, Json::array({"IPC is only available to the application's pages"}));
  // Navigation to another scheme is refused: the page stays.
  s().eval("main", "(location.href = 'http://other.invalid/', null)");
  // A refused navigation leaves nothing to wait for, so the test gives a wrong one half a second
  // to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(s().eval("main", "location.href"), "quenlor://app/index.html");
}

TEST_F(DesktopWindow, ThePagesOtherCalls) {
  start();
  // The promise resolves with undefined, which settle() reports as null.
  EXPECT_EQ(settle("main", "__QUENLOR__.log('warn', 'the page says hello')"), (Json{{"ok", true}, {"value", nullptr}}));
  const auto frontend_log = s().home() / ".quenlor" / "log" / "quenlor_frontend.log";
  // The file is read again on each try, because the line may reach the disk after the promise has
  // settled.
  EXPECT_TRUE(wait_until([&] {
    std::ifstream in(frontend_log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("the page says hello") != std::string::npos;
  })) << frontend_log;
  EXPECT_EQ(settle("main", "__QUENLOR__.emit('app-state-response-1', {ready: true})"),
            (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(settle("main", "__QUENLOR__.log('loud', 'x')"), (Json{{"ok", false}, {"error", "unknown log level \"loud\""}}));
  const Json unknown = invoke("main", "no_such_command");
  // Just the flag and the command's name are checked, which leaves the rest of the message free to
  // change.
  EXPECT_EQ(unknown["ok"], false);
  EXPECT_THAT(unknown.value("error", ""), HasSubstr("no_such_command"));
  EXPECT_EQ(invoke("main", "webview_open_devtools"),
            (Json{{"ok", false}, {"error", "Web inspector is disabled in release builds"}}));
  // The page stayed green: these calls were not the page's own.
  EXPECT_EQ(s().eval("main", "quenlorTest.state"), "green");
}

// The page lists another application's window, captures it by its title
// and then the whole screen, and reads the frames back as PNG data URLs
// that it decodes itself.
TEST_F(DesktopWindow, ThePageCapturesAWindowAndTheScreen) {
  start();
  // A separate program with a plain red window of known size, so both the list and the captured
  // pixels have one right answer.
  gtk_testing::ChildProcess board(X11_WINDOW_PROGRAM,
                                  {"--title", "Quote Board", "--class", "Boards", "--color", "ff0000", "--size", "320x200"},
                                  {{"DISPLAY", s().display()}});
  // Waits for the line the program prints with a number in it, which means its window is there.
  // The markers "<timeout>" and "<eof>" that read_line() gives instead hold no digit, so they fail
  // here.
  ASSERT_NE(board.read_line(std::chrono::seconds(10)).find_first_of("0123456789"), std::string::npos);

  const Json windows = invoke("main", "get_external_windows");
  ASSERT_EQ(windows["ok"], true) << windows;
  std::set<std::string> titles;
  for (const Json& w : windows["value"]) titles.insert(w["title"].get<std::string>());
  // The application's own windows are left out.
  EXPECT_EQ(titles, std::set<std::string>({"Quote Board"})) << windows;

  EXPECT_EQ(invoke("main", "start_capture_daemon_command"), (Json{{"ok", true}, {"value", nullptr}}));
  // The newest frame of a source, decoded by the page: [width, height, the
  // RGBA of the pixel at (10, 10)], once one is there.
  const auto latest_frame = [&](const std::string& id) {
    // The script resolves to null while no frame has been taken, which the loop below takes as
    // "ask again". Otherwise it lets the page decode the last URL and draws it on a canvas, since
    // pixels can be read only from there. A wrong prefix or an image that does not decode rejects
    // the promise.
    const std::string read = "window.__QUENLOR__.invoke('get_frames_command', {sourceId: " + Json(id).dump() +
                             "}).then((urls) => urls.length === 0 ? null : new Promise((resolve, reject) => {"
                             " const url = urls[urls.length - 1];"
                             " if (!url.startsWith('data:image/png;base64,')) { reject('not a PNG data URL'); return; }"
                             " const image = new Image();"
                             " image.onload = () => { const canvas = document.createElement('canvas');"
                             "  canvas.width = image.width; canvas.height = image.height;"
                             "  const g = canvas.getContext('2d'); g.drawImage(image, 0, 0);"
                             "  resolve([image.width, image.height, Array.from(g.getImageData(10, 10, 1, 1).data)]); };"
                             " image.onerror = () => reject('the frame does not decode');"
                             " image.src = url; }))";
    Json frame;
    // Stops on the first error as well as on the first frame, so a refusal is reported at once and
    // not after 20 seconds. The result of the wait is not needed: after a time-out the frame still
    // has a null value and the caller's comparison fails.
    wait_until([&] {
      frame = settle("main", read);
      return frame["ok"] != true || !frame["value"].is_null();
    });
    return frame;
  };

  // Options by name. The title picks the window, and the frame is then expected to have the
  // window's own size, 320 by 200, not the screen's.
  const Json window_source = invoke(
      "main", "add_capture_source_command",
      {{"options", {{"window_title", "Quote Board"}, {"fps", 2}, {"show_cursor", false}, {"buffer_size", 2}}}});
  ASSERT_EQ(window_source["ok"], true) << window_source;
  const Json window_frame = latest_frame(window_source["value"].get<std::string>());
  // Red with full opacity, from the colour ff0000 the board was started with.
  EXPECT_EQ(window_frame, (Json{{"ok", true}, {"value", {320, 200, {255, 0, 0, 255}}}}));

  // The same options given by position, as an array of ten values. No title is named, so the
  // source is the whole screen, and its frame has the 1280 by 1024 that Xvfb is started with.
  const Json screen_source =
      invoke("main", "add_capture_source_command", {{"options", {nullptr, 5, false, nullptr, nullptr, nullptr, nullptr,
                                                                  nullptr, nullptr, 1}}});
  ASSERT_EQ(screen_source["ok"], true) << screen_source;
  const Json screen_frame = latest_frame(screen_source["value"].get<std::string>());
  ASSERT_EQ(screen_frame["ok"], true) << screen_frame;
  EXPECT_EQ(screen_frame["value"][0], 1280);
  EXPECT_EQ(screen_frame["value"][1], 1024);
  EXPECT_EQ(screen_frame["value"][2], Json({255, 0, 0, 255}));  // the board, mapped over the window
  s().screenshot("capture-quote-board.png");

  // The window's source is removed by its id while the screen's is left in place; stopping the
  // daemon must work with a source still there.
  EXPECT_EQ(invoke("main", "remove_capture_source_command", {{"sourceId", window_source["value"]}}),
            (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(invoke("main", "stop_capture_daemon_command"), (Json{{"ok", true}, {"value", nullptr}}));
  // Stopping twice is an error with a reason, which also proves that the first stop took effect.
  EXPECT_EQ(invoke("main", "stop_capture_daemon_command"),
            (Json{{"ok", false}, {"error", "Capture daemon is not running"}}));
}

TEST_F(DesktopWindow, TheSchemeServesOnlyTheFrontEndFolder) {
  // A second temporary folder, so that the link to secret.txt really leads out of the folder being
  // served.
  test_support::TempFolder outside;
  const auto secret = outside.file("secret.txt", "not for the page");
  test_support::TempFolder frontend;
  // The test page is copied in because start() waits for it to paint green.
  gtk_testing::fs::copy_file(gtk_testing::fs::path(FRONTEND_FIXTURE) / "index.html", frontend / "index.html");
  frontend.file("assets/app.css", "body {}");
  gtk_testing::fs::create_symlink(secret, frontend / "out.txt");
  gtk_testing::fs::create_symlink("assets/app.css", frontend / "in.css");
  // This link points to a file inside the folder but by an absolute path, and the table below
  // expects 404: a link is followed when it is relative and stays inside, as in.css does.
  gtk_testing::fs::create_symlink(frontend / "assets" / "app.css", frontend / "absolute.css");
  DesktopSession::Options options;
  options.frontend = frontend.path();
  start(options);
  const auto status = [&](const std::string& uri) {
    // fetch() resolves for a 404 too, so "ok" is true in each row, and the status and type are
    // compared as one string.
    return settle("main", "fetch(" + Json(uri).dump() + ").then((r) => r.status + ' ' + r.headers.get('content-type'))");
  };
  struct Case {
    const char* uri;
    const char* answer;
  };
  const Case cases[] = {
      {"quenlor://app/assets/app.css", "200 text/css; charset=utf-8"},
      {"quenlor://app/in.css", "200 text/css; charset=utf-8"},
      {"quenlor://app/out.txt", "404 text/plain; charset=utf-8"},
      {"quenlor://app/absolute.css", "404 text/plain; charset=utf-8"},
      {"quenlor://app/../x", "404 text/plain; charset=utf-8"},
      {"quenlor://app/%2e%2e/%2e%2e/etc/passwd", "404 text/plain; charset=utf-8"},
      {"quenlor://app/missing.js", "404 text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(status(c.uri), (Json{{"ok", true}, {"value", c.answer}})) << c.uri;
  }
}

// Does without the fixture, whose start() waits for the green of the test page; the built-in page
// never calls itself ready in that way.
TEST(DesktopWindowAlone, WithoutAnIndexTheBuiltInPageSaysWhatToSet) {
  if (const auto why = gtk_testing::desktop_unavailable()) GTEST_SKIP() << *why;
  test_support::TempFolder empty;
  std::unique_ptr<DesktopSession> session;
  DesktopSession::Options options;
  options.frontend = empty.path();
  if (const auto why = DesktopSession::start(session, options)) GTEST_SKIP() << *why;
  ASSERT_TRUE(wait_until([&] { return !session->xid("main").empty(); }));
  Json text;
  ASSERT_TRUE(wait_until([&] {
    // The document may have no body yet, which gives null, and then an empty one. The type is
    // checked first because get<std::string>() throws on a null value.
    text = session->eval("main", "document.body ? document.body.innerText : null");
    return text.is_string() && !text.get<std::string>().empty();
  }));
  EXPECT_THAT(text.get<std::string>(),
              HasSubstr("No front end found: set QUENLOR_FRONTEND_DIR to a folder holding index.html"));
}

TEST_F(DesktopWindow, MenuAcceleratorsOpenAWindowAndReachThePage) {
  start();
  const std::string second = open_second_window();
  ASSERT_FALSE(second.empty()) << "no second window";
  EXPECT_THAT(s().run("xwininfo -id " + s().xid(second)), HasSubstr("\"Quenlor\""));

  // A listener stopped by the function listen() returned hears nothing.
  s().eval("main",
           "(window.__heard = {kept: 0, stopped: 0},"
           " __QUENLOR__.listen('menu:close-current-tab', () => __heard.kept++),"
           " __QUENLOR__.listen('menu:close-current-tab', () => __heard.stopped++)(), null)");
  // The new window may hold the focus, and the key has to reach the menu of "main".
  focus("main");
  s().key("ctrl+w");
  EXPECT_TRUE(s().wait_paint("main", Paint::blue)) << paint_name(s().paint("main"));
  // The blue paint shows that the event has reached the page, so the counts can be read without
  // another wait. The second listener was removed in the same script that added it, before any
  // event could come.
  EXPECT_EQ(s().eval("main", "window.__heard"), (Json{{"kept", 1}, {"stopped", 0}}));
  EXPECT_EQ(s().eval("main", "quenlorTest.events.filter((e) => e.event === 'menu:close-current-tab').length"), 1);
}

// The tray's item and its dbusmenu, as the tray host sees them.
struct TrayItem {
  // The bus name to call, which may be a unique name such as ":1.5".
  std::string service;
  std::string path;
  // The object path of the menu, on the same service as the icon.
  std::string menu;
};

TrayItem tray_item(DesktopSession& s) {
  TrayItem item;
  // The application registers its icon some time after its window appears, so the watcher's log is
  // polled until its first line is there.
  if (!wait_until([&] { return !s.watcher_log().empty(); })) {
    ADD_FAILURE() << "the tray did not register";
    return item;
  }
  // An item may register with a bus name or with just an object path. For "/some/item" sent by
  // ":1.5" the service is ":1.5" and the path "/some/item"; for a bus name the path is the
  // customary "/StatusNotifierItem".
  const Json registered = s.watcher_log().front()["registered"];
  const std::string given = registered["service"];
  item.service = given[0] == '/' ? registered["sender"].get<std::string>() : given;
  item.path = given[0] == '/' ? given : "/StatusNotifierItem";
  item.menu = s.text_property(item.service, item.path, "org.kde.StatusNotifierItem", "Menu");
  return item;
}

// The menu's entries: label -> id.
std::map<std::string, int> tray_menu(DesktopSession& s, const TrayItem& item) {
  std::map<std::string, int> out;
  // Asks for the children of the root (id 0) to any depth (-1); the empty list of names means all
  // properties.
  GVariant* reply = s.call(item.service, item.menu, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (reply == nullptr) return out;
  guint revision = 0;
  GVariant* layout = nullptr;
  // The layout is a node of id, properties and children. "@" hands it out as a value with a
  // reference of its own, which is why it is released separately from the reply.
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // The children are an array of variants, so each must be unwrapped before its id and
    // properties can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    properties = g_variant_get_child_value(child, 1);
    const char* label = nullptr;
    // "&s" lends a pointer into the properties, so the map must copy the text into its key before
    // they are released below. Entries without a label, such as separators, are left out.
    if (g_variant_lookup(properties, "label", "&s", &label)) out[label] = id;
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return out;
}

// Sends the event a tray host sends for a click; the data and the time stamp are placeholders of
// the types the call requires. The reply carries nothing of use but still has to be released.
void click(DesktopSession& s, const TrayItem& item, int id) {
  GVariant* reply = s.call(item.service, item.menu, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (reply != nullptr) g_variant_unref(reply);
}

// A person's way through the menu bar: F10 opens the first menu, Right
// moves to the next, Down to the next item (separators are skipped).
void choose(DesktopSession& s, int menu, int item) {
  // Both numbers count from zero. choose(s, 2, 5) sends F10, two Rights, six Downs and Return: the
  // first Down lands on item 0, hence the <= in the second loop.
  std::string keys = "F10";
  for (int i = 0; i < menu; ++i) keys += " Right";
  for (int i = 0; i <= item; ++i) keys += " Down";
  s.key(keys + " Return");
}

// The id of a window on screen with this title; "" without.
std::string shown_window(DesktopSession& s, const std::string& title) {
  // The title is matched as a regular expression, so the anchors keep longer titles that contain
  // it from matching; it must hold no special characters itself.
  std::string id = s.run("xdotool search --onlyvisible --name " + gtk_testing::quoted("^" + title + "$"));
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  // xdotool prints one id per line, and the first is taken when several windows match.
  return id.find('\n') == std::string::npos ? id : id.substr(0, id.find('\n'));
}

TEST_F(DesktopWindow, TheMenuBarsOwnItems) {
  start();
  // Quenlor > About Quenlor: the about dialog.
  focus("main");
  choose(s(), 0, 0);
  std::string about;
  // The condition also stores the id it finds, which the Escape below is then directed by.
  EXPECT_TRUE(wait_until([&] { return !(about = shown_window(s(), "About Quenlor")).empty(); }));
  (void)s().run("xdotool windowfocus --sync " + about + " key Escape");
  EXPECT_TRUE(wait_until([&] { return shown_window(s(), "About Quenlor").empty(); }));

  // Edit > Select All, Cut, Paste run the view's editing commands on what
  // has the page's focus.
  s().eval("main",
           "(() => { const i = document.createElement('input'); i.id = 'field'; i.value = 'limit order';"
           " document.body.appendChild(i); i.focus(); return null; })()");
  // Reads the field anew on each call, since the editing commands take effect after the menu has
  // closed.
  const auto field = [&] { return s().eval("main", "document.getElementById('field').value"); };
  focus("main");
  choose(s(), 2, 5);  // Select All
  // Cut empties the field and also leaves "limit order" on the clipboard, which the pastes below
  // depend on.
  choose(s(), 2, 2);  // Cut
  EXPECT_TRUE(wait_until([&] { return field() == ""; })) << field();
  choose(s(), 2, 4);  // Paste
  choose(s(), 2, 4);
  EXPECT_TRUE(wait_until([&] { return field() == "limit orderlimit order"; })) << field();
  // Each paste must be an undo step of its own: one Undo turns the doubled text back into a single
  // "limit order" and not into an empty field.
  choose(s(), 2, 0);  // Undo: the second paste goes
  EXPECT_TRUE(wait_until([&] { return field() == "limit order"; })) << field();

  // Quenlor > Hide hides the window; the application stays.
  choose(s(), 0, 2);
  // A hidden window is unmapped, not destroyed, so its id still answers and the state can be read.
  EXPECT_TRUE(wait_until([&] { return s().map_state("main") == "IsUnMapped"; })) << s().map_state("main");
  EXPECT_TRUE(s().alive());
}

TEST_F(DesktopWindow, WithoutATrayHostTheApplicationRunsOn) {
  DesktopSession::Options options;
  options.tray_watcher = false;
  start(options);
  // The count has no icon to appear on yet, but the call succeeds all the same.
  EXPECT_EQ(invoke("main", "set_dock_badge_count", {{"count", 3}}), (Json{{"ok", true}, {"value", nullptr}}));
  // Gives a failure caused by the missing host time to end the program before it is looked at.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(s().alive());
  // The icon waits for a host, and registers with the one that comes.
  s().start_tray_watcher();
  const TrayItem item = tray_item(s());
  // The count was set before the host came, so it must have been kept and be there when the icon
  // is first read.
  EXPECT_EQ(s().text_property(item.service, item.path, "org.kde.StatusNotifierItem", "XAyatanaLabel"), "3");
  EXPECT_TRUE(s().alive());
}

TEST_F(DesktopWindow, MenuQuitEndsWithZero) {
  start();
  focus("main");
  s().key("ctrl+q");
  // An orderly end is asked for: a crash or a kill would not give the status 0 checked below.
  const auto status = s().quenlor().wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "quenlor did not exit";
  EXPECT_EQ(*status, 0) << s().quenlor().error_text();
}

TEST_F(DesktopWindow, AttentionMarksTheWindowUntilItHasTheFocus) {
  start();
  // Reads the hint a window manager or panel would read, directly from the main window's
  // properties.
  const auto urgent = [&] {
    return s().run("xprop -id " + s().xid("main") + " WM_HINTS").find("urgency hint bit is set") != std::string::npos;
  };
  EXPECT_FALSE(urgent());
  const std::string second = open_second_window();
  ASSERT_FALSE(second.empty()) << "no second window";
  // "main" must be without the focus, or there would be no reason to mark it.
  focus(second);
  const Json payload{{"title", "Fill"}, {"body", "AAPL 100 @ 187.20"}, {"target", {{"tab", "orders"}}}};
  // The call is made by the second window's page, yet the mark is looked for on "main".
  EXPECT_EQ(invoke(second, "notify_user_attention", {{"payload", payload}}), (Json{{"ok", true}, {"value", true}}));
  EXPECT_TRUE(wait_until(urgent));
  ASSERT_TRUE(wait_until([&] { return !s().notify_log().empty(); }));
  EXPECT_EQ(s().notify_log().front()["notify"]["summary"], "Fill");

  focus("main");
  EXPECT_TRUE(wait_until([&] { return !urgent(); }));
  // The target travels with the mark and is handed to the page of "main" once the window has the
  // focus. Comparing the whole list also shows that it came exactly once.
  EXPECT_TRUE(wait_until([&] {
    return s().eval("main", "quenlorTest.events.filter((e) => e.event === 'focus-attention-target').map((e) => e.payload)") ==
           Json::array({{{"tab", "orders"}}});
  }));
}

TEST_F(DesktopWindow, LinksOutOpenWithTheDesktopsHandler) {
  gtk_testing::fs::path opened;
  DesktopSession::Options options;
  // The desktop's handler of https links: a program that writes down what
  // it was given.
  options.prepare = [&](const gtk_testing::fs::path& home) {
    // The home folder's path is known only when this runs, so it is passed out through the
    // captured variable. prepare runs before quenlor is started, so the handler is in place when
    // the application first looks for one.
    opened = home / "opened.txt";
    const auto script = home / "fake-browser";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> " << gtk_testing::quoted(opened.string()) << "\n";
    gtk_testing::fs::permissions(script, gtk_testing::fs::perms::owner_all);
    // The session points XDG_DATA_HOME and XDG_CONFIG_HOME at these two folders, so the entry and
    // the default are found here and the machine's own settings do not count.
    gtk_testing::fs::create_directories(home / ".local" / "share" / "applications");
    std::ofstream(home / ".local" / "share" / "applications" / "fake-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;\n";
    gtk_testing::fs::create_directories(home / ".config");
    std::ofstream(home / ".config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n";
  };
  start(options);
  // The link is pinned to the square from 400 to 600 in both directions, so the click at (500,
  // 500) lands in its middle however the page is laid out.
  s().eval("main",
           "(() => { const a = document.createElement('a'); a.href = 'https://example.invalid/research?q=1';"
           " a.target = '_blank'; a.textContent = 'research';"
           " a.style = 'position:fixed;left:400px;top:400px;width:200px;height:200px;display:block;background:#000';"
           " document.body.appendChild(a); return null; })()");
  focus("main");
  (void)s().run("xdotool mousemove --window " + s().xid("main") + " 500 500 click 1");
  std::string text;
  // The file does not exist until the script has run; a failed read leaves the text empty and the
  // loop goes on.
  EXPECT_TRUE(wait_until([&] {
    std::ifstream in(opened);
    std::getline(in, text);
    return !text.empty();
  })) << "the handler was not run";
  EXPECT_EQ(text, "https://example.invalid/research?q=1");
  // The page stays where it was and no view opened.
  EXPECT_EQ(s().eval("main", "location.href"), "quenlor://app/index.html");
  // The link asks for a new window with target "_blank", and none may appear.
  EXPECT_EQ(labels(), (std::set<std::string>{"main"}));
}

TEST_F(DesktopWindow, TheTrayRegistersItsMenuAndQuitEndsWithZero) {
  start();
  const TrayItem item = tray_item(s());
  // One line in the log means the icon registered once and not again for the same host.
  EXPECT_EQ(s().watcher_log().size(), 1u);
  EXPECT_EQ(s().text_property(item.service, item.path, "org.kde.StatusNotifierItem", "Id"), "main-tray");
  EXPECT_EQ(s().text_property(item.service, item.path, "org.kde.StatusNotifierItem", "Title"), "Quenlor");
  const auto entries = tray_menu(s(), item);
  std::vector<std::string> names;
  for (const auto& [label, id] : entries) names.push_back(label);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Toggle", "New window", "Quit"));
  ASSERT_TRUE(entries.contains("Quit"));

  // Quitting from the tray must end the program the same way as the menu's Quit does, with status
  // 0.
  click(s(), item, entries.at("Quit"));
  const auto status = s().quenlor().wait_exit(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value()) << "quenlor did not exit";
  EXPECT_EQ(*status, 0) << s().quenlor().error_text();
  // Read after the exit, when nothing more can be written to the log.
  std::ifstream log(s().backend_log());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, HasSubstr("App is exiting"));
}

TEST_F(DesktopWindow, ClosingHidesTheMainWindowAndTheTrayTogglesIt) {
  start();
  const TrayItem item = tray_item(s());
  const auto entries = tray_menu(s(), item);
  ASSERT_EQ(entries.size(), 3u);
  const std::string xid = s().xid("main");
  // No window manager runs here to send the close request, so the test sends it. The id is text
  // like "0x1a", which stoul() reads in base 16 with its prefix.
  ASSERT_TRUE(gtk_testing::send_delete_window(s().display(), std::stoul(xid, nullptr, 16)));
  EXPECT_TRUE(wait_until([&] { return s().map_state("main") == "IsUnMapped"; })) << s().map_state("main");
  EXPECT_TRUE(s().alive());

  click(s(), item, entries.at("Toggle"));
  // Both are needed: a window can be mapped again without getting the focus, and Toggle has to
  // bring it back ready for typing.
  EXPECT_TRUE(wait_until([&] {
    const auto w = s().window("main");
    return s().map_state("main") == "IsViewable" && w && (*w)["active"] == true;
  })) << s().map_state("main");
  click(s(), item, entries.at("Toggle"));
  EXPECT_TRUE(wait_until([&] { return s().map_state("main") == "IsUnMapped"; })) << s().map_state("main");
  // The icon's other activation shows and focuses it.
  GVariant* reply = s().call(item.service, item.path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                             g_variant_new("(ii)", 0, 0));
  if (reply != nullptr) g_variant_unref(reply);
  EXPECT_TRUE(wait_until([&] { return s().map_state("main") == "IsViewable"; })) << s().map_state("main");

  // With "main" gone, Toggle and the activation find nothing; New window
  // opens one.
  ASSERT_FALSE(s().hook({{"op", "destroy"}, {"window", "main"}}).contains("error"));
  // Unlike closing, the hook really removes the window, and the application must go on without
  // any.
  ASSERT_TRUE(wait_until([&] { return labels().empty(); }));
  EXPECT_TRUE(s().alive());
  click(s(), item, entries.at("Toggle"));
  reply = s().call(item.service, item.path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                   g_variant_new("(ii)", 0, 0));
  if (reply != nullptr) g_variant_unref(reply);
  // Neither action has a visible result to wait for, so a window opened by mistake is given half a
  // second to appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(labels().empty());
  click(s(), item, entries.at("New window"));
  ASSERT_TRUE(wait_until([&] { return labels().size() == 1; }));
  // The new window's label is not fixed here, so it is taken from the set, which was just seen to
  // hold exactly one.
  const std::string opened = *labels().begin();
  EXPECT_TRUE(s().wait_paint(opened, Paint::green)) << opened;
  EXPECT_TRUE(s().alive());
}

TEST_F(DesktopWindow, AlertShowsWebKitsDialog) {
  start();
  // The alert is put off with a timer so that the script returns first; called directly, it would
  // hold the page and the hook's answer until the dialog closed.
  s().eval("main", "(setTimeout(() => { alert('Quenlor asks'); window.__alerted = true; }, 0), null)");
  // The dialog covers the page's middle, and the page waits for it (no
  // script of the test runs meanwhile).
  EXPECT_TRUE(wait_until([&] { return s().paint("main") != Paint::green; }));
  s().screenshot("quenlor-alert.png");
  focus("main");
  // Return presses the dialog's button; the green seen next shows that it no longer covers the
  // point that is sampled.
  s().key("Return");
  EXPECT_TRUE(s().wait_paint("main", Paint::green));
  // The flag is set after alert() returns, so it proves that the page's script went on.
  EXPECT_TRUE(wait_until([&] { return s().eval("main", "window.__alerted === true") == true; }));
}

TEST_F(DesktopWindow, TheBadgeIsTheIndicatorsLabelAndTheLaunchersCount) {
  start();
  const TrayItem item = tray_item(s());
  const auto label = [&] {
    return s().text_property(item.service, item.path, "org.kde.StatusNotifierItem", "XAyatanaLabel");
  };
  // The same number is expected in two places: the label of the tray item, read here, and the
  // launcher messages in the watcher's log, read below.
  EXPECT_EQ(invoke("main", "set_dock_badge_count", {{"count", 12}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return label() == "12"; })) << label();
  EXPECT_EQ(invoke("main", "set_dock_badge_count", {{"count", 0}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(wait_until([&] { return label().empty(); })) << label();
  std::vector<Json> updates;
  // The whole log is read again on each try, so the list is emptied first or entries would be
  // counted twice.
  EXPECT_TRUE(wait_until([&] {
    updates.clear();
    for (const Json& line : s().watcher_log()) {
      if (line.contains("launcher")) updates.push_back(line["launcher"]);
    }
    return updates.size() == 2;
  }));
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0], (Json{{"uri", "application://quenlor.desktop"}, {"count", 12}, {"countVisible", true}}));
  // A count of zero is still announced, with countVisible false, so that a launcher takes the old
  // 12 away.
  EXPECT_EQ(updates[1], (Json{{"uri", "application://quenlor.desktop"}, {"count", 0}, {"countVisible", false}}));
}

TEST_F(DesktopWindow, NotificationsGoToTheDesktopsDaemon) {
  start();
  EXPECT_EQ(invoke("main", "show_system_notification", {{"title", "T"}, {"body", "B"}}),
            (Json{{"ok", true}, {"value", nullptr}}));
  ASSERT_TRUE(wait_until([&] { return !s().notify_log().empty(); }));
  // The fake daemon logs what it received, so these are the values as they arrived over the bus.
  const Json note = s().notify_log().front()["notify"];
  EXPECT_EQ(note["summary"], "T");
  EXPECT_EQ(note["body"], "B");
  EXPECT_EQ(note["app"], "Quenlor");

  // Without a daemon the reply carries the library's own reason. Right after
  // the daemon left, the library's proxy may still name the daemon's unique
  // bus name rather than the well-known one, so the reason names either.
  s().stop_notify_daemon();
  // The same arguments as before; just the missing daemon can make the difference.
  const Json refused = invoke("main", "show_system_notification", {{"title", "T"}, {"body", "B"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_THAT(refused.value("error", ""),
              ::testing::AnyOf(HasSubstr("org.freedesktop.Notifications"),
                               HasSubstr("org.freedesktop.DBus.Error.ServiceUnknown")))
      << refused;
  EXPECT_EQ(s().eval("main", "quenlorTest.state"), "green");  // the page's own call was not this one
}

TEST_F(DesktopWindow, GlobalShortcutsArePressedAnywhere) {
  start();
  const Json ok{{"ok", true}, {"value", nullptr}};
  // "CmdOrCtrl" stands for Control on this platform, which is why ctrl+alt+k is pressed below.
  const Json k{{"shortcut", "CmdOrCtrl+Alt+K"}};
  EXPECT_EQ(invoke("main", "plugin:global-shortcut|register", k), ok);
  EXPECT_EQ(invoke("main", "plugin:global-shortcut|is_registered", k), (Json{{"ok", true}, {"value", true}}));
  s().key("ctrl+alt+k");
  EXPECT_TRUE(s().wait_paint("main", Paint::yellow)) << paint_name(s().paint("main"));
  // The payload repeats the shortcut as it was spelt when registered, not in a normalised form, so
  // a page can compare it with its own text.
  EXPECT_EQ(s().eval("main", "quenlorTest.events.filter((e) => e.event === 'global-shortcut').map((e) => e.payload)"),
            Json::array({{{"shortcut", "CmdOrCtrl+Alt+K"}, {"state", "Pressed"}}}));

  // Registered from a second window: the same keys are taken.
  const std::string second = open_second_window();
  ASSERT_FALSE(second.empty()) << "no second window";
  // Registration is shared by the application's windows: a combination held for "main" is refused
  // to another window.
  EXPECT_EQ(invoke(second, "plugin:global-shortcut|register", k),
            (Json{{"ok", false}, {"error", "Failed to register shortcut CmdOrCtrl+Alt+K"}}));

  EXPECT_EQ(invoke("main", "plugin:global-shortcut|unregister", k), ok);
  s().key("ctrl+alt+k");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The page keeps the earlier press in its list, so the count must stay at 1. The pause before it
  // gives an unwanted second event time to arrive.
  EXPECT_EQ(s().eval("main", "quenlorTest.events.filter((e) => e.event === 'global-shortcut').length"), 1);

  // Keys another program holds cannot be had; nor can keys that do not read.
  gtk_testing::KeyGrab held(s().display(), "j");
  // Makes sure the other client really has the keys; otherwise the refusal below would prove
  // nothing.
  ASSERT_TRUE(held.held());
  EXPECT_EQ(invoke("main", "plugin:global-shortcut|register", {{"shortcut", "Ctrl+Alt+J"}}),
            (Json{{"ok", false}, {"error", "Failed to register shortcut Ctrl+Alt+J"}}));
  EXPECT_EQ(invoke("main", "plugin:global-shortcut|register", {{"shortcut", "Ctrl+Nope"}}),
            (Json{{"ok", false}, {"error", "Failed to register shortcut Ctrl+Nope"}}));
}

TEST(DesktopWindowAlone, WithoutADisplayItEndsWithOne) {
  test_support::TempFolder home;
  // The environment is written out in full, so the display of the machine running the test is not
  // inherited; ":9999" is a number no server is expected to use.
  std::map<std::string, std::string> env{{"HOME", home.path().string()}, {"DISPLAY", ":9999"},
                                         {"GDK_BACKEND", "x11"}, {"LANG", "C.UTF-8"}};
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  test_support::ChildProcess quenlor(QUENLOR_PROGRAM, {}, env);
  const auto status = quenlor.wait_exit(std::chrono::seconds(30));
  // The status is empty if the program is still running after 30 seconds, so this must hold before
  // it is read.
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  EXPECT_THAT(quenlor.error_text(), HasSubstr("error while building quenlor app: cannot open display"));
}

}  // namespace

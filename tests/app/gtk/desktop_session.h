#pragma once
// A desktop of the window's tests' own: Xvfb on a free display, a private
// session bus (no service activation, so only the fakes a test starts are
// there), build/tests/fake-sni-watcher and build/tests/fake-notify-daemon
// on it when asked, and build/quenlor with no arguments in a temporary
// home, its front end the test page (tests/fixtures/frontend), software
// rendering, and its test hooks on standard input and output
// (app/shell/gtk/gtk_desktop.h). The desktop's own tools do what a person
// or the desktop would: xdotool types, xwininfo and xprop read windows,
// import takes screenshots and reads pixels.
//
// desktop_unavailable() says why no desktop can be started here (a
// program missing); a test skips with that reason.

#include <gio/gio.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_folder.h"

namespace gtk_testing {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using test_support::ChildProcess;

inline std::optional<fs::path> on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path == nullptr ? "/usr/bin:/bin" : path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    const fs::path candidate = fs::path(folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

inline std::optional<std::string> desktop_unavailable() {
  for (const char* program : {"Xvfb", "dbus-daemon", "xdotool", "xwininfo", "xprop", "import"}) {
    if (!on_path(program)) {
      return std::string("no display can be started for the window: ") + program +
             " is not installed (scripts/bootstrap installs it)";
    }
  }
  return std::nullopt;
}

// A colour of the test page.
enum class Paint { grey, green, blue, yellow, red, other };

inline const char* paint_name(Paint p) {
  switch (p) {
    case Paint::grey: return "grey";
    case Paint::green: return "green";
    case Paint::blue: return "blue";
    case Paint::yellow: return "yellow";
    case Paint::red: return "red";
    case Paint::other: return "other";
  }
  return "";
}

struct Rgb {
  int r = -1;
  int g = -1;
  int b = -1;
};

inline Paint paint_of(Rgb c) {
  const auto near = [&](int r, int g, int b) {
    return std::abs(c.r - r) <= 24 && std::abs(c.g - g) <= 24 && std::abs(c.b - b) <= 24;
  };
  if (near(128, 128, 128)) return Paint::grey;
  if (near(0, 160, 0)) return Paint::green;
  if (near(0, 0, 200)) return Paint::blue;
  if (near(230, 200, 0)) return Paint::yellow;
  if (near(200, 0, 0)) return Paint::red;
  return Paint::other;
}

// The output of a shell command.
inline std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

inline std::vector<Json> json_lines(const fs::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    try {
      out.push_back(Json::parse(line));
    } catch (const std::exception&) {
    }
  }
  return out;
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class DesktopSession {
 public:
  struct Options {
    bool tray_watcher = true;
    bool notify_daemon = true;
    // The front-end folder; the test page when empty.
    fs::path frontend;
    // Runs on the home folder before quenlor starts (the desktop's files).
    std::function<void(const fs::path& home)> prepare;
  };

  // Starts everything; the reason when the display or the bus cannot be
  // had here (the test then skips). quenlor itself failing is the test's
  // failure, not a reason.
  static std::optional<std::string> start(std::unique_ptr<DesktopSession>& out, Options options) {
    if (auto why = desktop_unavailable()) return why;
    auto session = std::unique_ptr<DesktopSession>(new DesktopSession());
    if (auto why = session->start_display()) return why;
    if (auto why = session->start_bus()) return why;
    if (options.tray_watcher) session->start_fake(FAKE_SNI_WATCHER, session->watcher_log_);
    if (options.notify_daemon) session->start_fake(FAKE_NOTIFY_DAEMON, session->notify_log_);
    if (options.prepare) options.prepare(session->home());
    session->start_quenlor(options.frontend.empty() ? fs::path(FRONTEND_FIXTURE) : options.frontend);
    out = std::move(session);
    return std::nullopt;
  }

  ~DesktopSession() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  const std::string& display() const { return display_; }
  const fs::path& home() const { return temp_.path(); }
  ChildProcess& quenlor() { return *quenlor_; }
  fs::path backend_log() const { return temp_.path() / ".quenlor" / "log" / "quenlor_backend.log"; }
  std::vector<Json> watcher_log() const { return json_lines(watcher_log_); }
  std::vector<Json> notify_log() const { return json_lines(notify_log_); }
  GDBusConnection* bus() const { return bus_; }
  void stop_notify_daemon() { fakes_.erase(FAKE_NOTIFY_DAEMON); }
  // A tray host that comes after quenlor (the session started without one).
  void start_tray_watcher() { start_fake(FAKE_SNI_WATCHER, watcher_log_); }

  // ---- the test hooks
  Json hook(Json line, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const int id = next_id_++;
    line["id"] = id;
    if (!quenlor_->send(line.dump() + "\n")) return Json{{"error", "quenlor does not read its hooks"}};
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      const std::string text = quenlor_->read_line(std::chrono::milliseconds(200));
      (void)quenlor_->error_text();  // keeps its standard error from filling
      if (text == "<eof>") return Json{{"error", "quenlor has ended: " + quenlor_->error_text()}};
      if (text == "<timeout>") continue;
      Json answer;
      try {
        answer = Json::parse(text);
      } catch (const std::exception&) {
        continue;
      }
      if (answer.value("id", -1) == id) return answer;
    }
    return Json{{"error", "no answer to " + line.dump()}};
  }
  // The script's value in the window's page.
  Json eval(const std::string& label, const std::string& js) {
    const Json answer = hook({{"op", "eval"}, {"window", label}, {"js", js}});
    if (answer.contains("error")) ADD_FAILURE() << "eval " << js << ": " << answer["error"];
    return answer.value("value", Json());
  }
  Json windows() {
    const Json answer = hook({{"op", "windows"}});
    return answer.value("value", Json::array());
  }
  std::optional<Json> window(const std::string& label) {
    for (const Json& w : windows()) {
      if (w["label"] == label) return w;
    }
    return std::nullopt;
  }
  std::string xid(const std::string& label) {
    const auto w = window(label);
    if (!w) return "";
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>((*w)["xid"].get<std::uint64_t>()));
    return text;
  }

  // ---- the desktop's tools
  std::string run(const std::string& command) const {
    return shell_output("DISPLAY=" + display_ + " " + command + " 2>&1");
  }
  void key(const std::string& keys) const { (void)run("xdotool key --clearmodifiers " + keys); }
  Rgb pixel(const std::string& label, int x, int y) {
    const std::string id = xid(label);
    if (id.empty()) return {};
    // With no window manager windows open on top of each other, and what
    // another covers reads black: the window comes to the top first.
    (void)run("xdotool windowraise " + id);
    const std::string text = run("import -window " + id + " -crop 1x1+" + std::to_string(x) + "+" +
                                 std::to_string(y) + " -depth 8 txt:-");
    // "0,0: (0,160,0)  #00A000  srgb(0,160,0)"
    Rgb out;
    const auto open = text.find(": (");
    if (open != std::string::npos) {
      std::sscanf(text.c_str() + open + 3, "%d,%d,%d", &out.r, &out.g, &out.b);
    }
    return out;
  }
  // The colour of the page's body in the window.
  Paint paint(const std::string& label) { return paint_of(pixel(label, 500, 500)); }
  bool wait_paint(const std::string& label, Paint want, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return wait_until([&] { return paint(label) == want; }, limit);
  }
  // "IsViewable", "IsUnMapped", ...; "" without the window.
  std::string map_state(const std::string& label) {
    const std::string id = xid(label);
    if (id.empty()) return "";
    const std::string info = run("xwininfo -id " + id);
    const auto at = info.find("Map State: ");
    if (at == std::string::npos) return "";
    return info.substr(at + 11, info.find('\n', at) - at - 11);
  }
  bool alive() {
    // Reaps an ended child first, so that kill() cannot find its zombie.
    if (quenlor_->wait_exit(std::chrono::milliseconds(0))) return false;
    return ::kill(quenlor_->pid(), 0) == 0;
  }
  // A screenshot of the whole screen, kept in build/tests/artifacts.
  fs::path screenshot(const std::string& name) const {
    const fs::path folder = fs::path(TEST_ARTIFACTS);
    fs::create_directories(folder);
    const fs::path file = folder / name;
    (void)run("import -window root " + quoted(file.string()));
    return file;
  }

  // ---- the session bus
  // A method call's reply, or the error's text.
  GVariant* call(const std::string& destination, const std::string& path, const std::string& interface,
                 const std::string& method, GVariant* parameters, std::string* error_text = nullptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, destination.c_str(), path.c_str(), interface.c_str(),
                                                  method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                                                  nullptr, &error);
    if (reply == nullptr) {
      if (error_text) *error_text = error->message;
      ADD_FAILURE() << method << ": " << error->message;
      g_clear_error(&error);
    }
    return reply;
  }
  // A property as text (strings and object paths).
  std::string text_property(const std::string& destination, const std::string& path, const std::string& interface,
                            const std::string& name) {
    GVariant* reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface.c_str(), name.c_str()));
    if (reply == nullptr) return "";
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::string out = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(boxed, nullptr)
                          : "";
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return out;
  }

 private:
  DesktopSession() = default;

  std::optional<std::string> start_display() {
    xvfb_ = std::make_unique<ChildProcess>(
        on_path("Xvfb")->string(),
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
        base_environment());
    const std::string number = xvfb_->read_line(std::chrono::seconds(15));
    if (number.empty() || number.front() == '<') return "Xvfb did not start: " + xvfb_->error_text();
    display_ = ":" + number;
    return std::nullopt;
  }

  std::optional<std::string> start_bus() {
    const fs::path socket = temp_.path() / "bus";
    const fs::path config = temp_.file("bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    dbus_ = std::make_unique<ChildProcess>(
        on_path("dbus-daemon")->string(),
        std::vector<std::string>{"--config-file=" + config.string(), "--nofork", "--print-address=1"},
        base_environment());
    bus_address_ = dbus_->read_line(std::chrono::seconds(15));
    if (bus_address_.empty() || bus_address_.front() == '<') {
      return "the session bus did not start: " + dbus_->error_text();
    }
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        bus_address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) {
      std::string why = std::string("cannot reach the session bus: ") + error->message;
      g_clear_error(&error);
      return why;
    }
    return std::nullopt;
  }

  std::map<std::string, std::string> base_environment() const {
    std::map<std::string, std::string> env{{"HOME", temp_.path().string()}, {"LANG", "C.UTF-8"}};
    // Start-up asks the application API for its documents: a closed local
    // port, so that no test reaches the real service.
    env["QUENLOR_APP_API_URL"] = "http://127.0.0.1:9";
    // A sanitizer build's options reach the programs too, so that a report
    // in quenlor ends it as it would end the test.
    for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env[name] = value;
    }
    if (!display_.empty()) env["DISPLAY"] = display_;
    if (!bus_address_.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
    return env;
  }

  void start_fake(const std::string& program, fs::path& log) {
    log = temp_.path() / (fs::path(program).filename().string() + ".log");
    auto fake = std::make_unique<ChildProcess>(program, std::vector<std::string>{"--log", log.string()},
                                               base_environment());
    const std::string ready = fake->read_line(std::chrono::seconds(15));
    EXPECT_EQ(ready, R"({"ready":true})") << program << ": " << fake->error_text();
    fakes_[program] = std::move(fake);
  }

  void start_quenlor(const fs::path& frontend) {
    auto env = base_environment();
    const fs::path runtime = temp_.folder("run");
    fs::permissions(runtime, fs::perms::owner_all);
    env["XDG_RUNTIME_DIR"] = runtime.string();
    env["XDG_DATA_HOME"] = (temp_.path() / ".local" / "share").string();
    env["XDG_CONFIG_HOME"] = (temp_.path() / ".config").string();
    env["XDG_CACHE_HOME"] = (temp_.path() / ".cache").string();
    env["QUENLOR_FRONTEND_DIR"] = frontend.string();
    env["QUENLOR_TEST_HOOKS"] = "1";
    env["GDK_BACKEND"] = "x11";
    env["NO_AT_BRIDGE"] = "1";
    env["GSETTINGS_BACKEND"] = "memory";
    env["GIO_USE_VFS"] = "local";
    env["LIBGL_ALWAYS_SOFTWARE"] = "1";
    env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
    if (const char* index = std::getenv("QUENLOR_SYMBOL_INDEX_FILE")) env["QUENLOR_SYMBOL_INDEX_FILE"] = index;
    quenlor_ = std::make_unique<ChildProcess>(QUENLOR_PROGRAM, std::vector<std::string>{}, env);
  }

  test_support::TempFolder temp_;
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> dbus_;
  std::map<std::string, std::unique_ptr<ChildProcess>> fakes_;
  std::unique_ptr<ChildProcess> quenlor_;
  std::string display_;
  std::string bus_address_;
  GDBusConnection* bus_ = nullptr;
  fs::path watcher_log_;
  fs::path notify_log_;
  int next_id_ = 1;
};

}  // namespace gtk_testing

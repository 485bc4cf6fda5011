// Global shortcuts: how accelerators read, and what the registry asks of
// the desktop's key grab (a stand-in here; the real one is tested on a
// display in desktop_window_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "app/shell/dispatcher.h"
#include "app/shell/gtk/shortcuts.h"
#include "app_test_support.h"

namespace {

using quenlor::app::AppError;
using quenlor::app::gtk_accelerator_of;
using quenlor::app::Shortcuts;
using quenlor::codec::JsonValue;

// Modifiers come out in one fixed order, Shift, Control, Alt, whatever order or case they were
// typed in: "ctrl+alt+k" and "Alt+CommandOrControl+K" both give "<Control><Alt>k". The registry
// tests below lean on this, since two spellings of the same keys can then be matched by their GTK
// text.
TEST(Accelerators, ReadAsTheMenuWritesThem) {
  struct Case {
    const char* text;
    std::optional<std::string> gtk;
  };
  // The rows sit close to the edges. "Ctrl++" reads because the second plus is the key, while
  // "Ctrl+" has none; a modifier given twice, or two keys, is refused; function keys stop short of
  // F25 and do not start at F0.
  const Case cases[] = {
      {"CmdOrCtrl+Shift+N", "<Shift><Control>n"},
      {"CmdOrCtrl+W", "<Control>w"},
      {"CmdOrCtrl+Alt+K", "<Control><Alt>k"},
      {"ctrl+alt+k", "<Control><Alt>k"},
      {"Alt+CommandOrControl+K", "<Control><Alt>k"},
      {"Super+Space", "<Super>space"},
      {"Shift+F12", "<Shift>F12"},
      {"Ctrl+PageDown", "<Control>Page_Down"},
      {"Ctrl+ArrowUp", "<Control>Up"},
      {"Ctrl+Enter", "<Control>Return"},
      {"Ctrl++", "<Control>plus"},
      {"Ctrl+-", "<Control>minus"},
      {"Ctrl+5", "<Control>5"},
      {"F1", "F1"},
      {"K", "k"},
      // what does not read
      {"", std::nullopt},
      {"Ctrl+", std::nullopt},
      {"Ctrl+Shift", std::nullopt},
      {"Ctrl+Ctrl+K", std::nullopt},
      {"Ctrl+K+L", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"Ctrl+Nope", std::nullopt},
      {"Ctrl+F25", std::nullopt},
      {"Ctrl+F0", std::nullopt},
      {"Ctrl+\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(gtk_accelerator_of(c.text), c.gtk) << c.text;
}

// A key grab that records, and refuses what another program "holds".
struct FakeGrab {
  // Compared with the GTK text the registry passes in, so entries must be written like
  // "<Control><Alt>t", not as a user types them.
  std::set<std::string> held_elsewhere;
  // Holds successful grabs only, since a refused one returns before it is recorded.
  std::vector<std::string> grabbed;
  std::vector<std::string> released;
  // Both lambdas capture this, so the struct must stay at the same address for as long as a
  // registry may call them.
  Shortcuts::Grabber grabber() {
    return {[this](const std::string& a) {
              if (held_elsewhere.contains(a)) return false;
              grabbed.push_back(a);
              return true;
            },
            [this](const std::string& a) { released.push_back(a); }};
  }
};

// Gives the message of a thrown AppError, or an empty string when nothing was thrown, so one
// comparison checks both that a call was refused and how. Other exception types pass through and
// fail the test.
std::string refusal_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.what();
  }
  return "";
}

TEST(Shortcuts, RegistersEachKeyCombinationOnce) {
  FakeGrab grab;
  grab.held_elsewhere.insert("<Control><Alt>t");
  std::vector<std::string> pressed;
  Shortcuts shortcuts(grab.grabber(), [&](const std::string& s) { pressed.push_back(s); });

  shortcuts.add("CmdOrCtrl+Alt+K");
  EXPECT_TRUE(shortcuts.has("CmdOrCtrl+Alt+K"));
  EXPECT_TRUE(shortcuts.has("Ctrl+Alt+K"));  // the same keys, spelt otherwise
  EXPECT_EQ(grab.grabbed, (std::vector<std::string>{"<Control><Alt>k"}));

  // Four ways to be refused, in order: already registered, the same keys in another spelling, held
  // by another program, unreadable. The message quotes the caller's own spelling, not the GTK
  // form.
  EXPECT_EQ(refusal_of([&] { shortcuts.add("CmdOrCtrl+Alt+K"); }), "Failed to register shortcut CmdOrCtrl+Alt+K");
  EXPECT_EQ(refusal_of([&] { shortcuts.add("Alt+Ctrl+K"); }), "Failed to register shortcut Alt+Ctrl+K");
  EXPECT_EQ(refusal_of([&] { shortcuts.add("Ctrl+Alt+T"); }), "Failed to register shortcut Ctrl+Alt+T");
  EXPECT_EQ(refusal_of([&] { shortcuts.add("Ctrl+Nope"); }), "Failed to register shortcut Ctrl+Nope");
  EXPECT_FALSE(shortcuts.has("Ctrl+Alt+T"));
  // The fake would grant the same keys twice, so a count of one shows that the registry turns
  // duplicates away before it asks for a grab.
  EXPECT_EQ(grab.grabbed.size(), 1u);

  // A press reports the shortcut as it was registered; an unknown key is
  // not the view's.
  shortcuts.on_pressed("<Control><Alt>k");
  shortcuts.on_pressed("<Control>q");
  EXPECT_EQ(pressed, (std::vector<std::string>{"CmdOrCtrl+Alt+K"}));
}

TEST(Shortcuts, UnregisteringReleasesTheGrab) {
  FakeGrab grab;
  int presses = 0;
  Shortcuts shortcuts(grab.grabber(), [&](const std::string&) { ++presses; });
  shortcuts.add("CmdOrCtrl+Alt+K");
  shortcuts.add("Shift+F5");
  // Removal goes by the keys, so this undoes the shortcut that was added as "CmdOrCtrl+Alt+K".
  shortcuts.remove("Ctrl+Alt+K");
  EXPECT_FALSE(shortcuts.has("CmdOrCtrl+Alt+K"));
  EXPECT_EQ(grab.released, (std::vector<std::string>{"<Control><Alt>k"}));
  // A press that arrives after the release must not reach the callback.
  shortcuts.on_pressed("<Control><Alt>k");
  EXPECT_EQ(presses, 0);
  // Not registered: nothing to do; not readable: refused.
  shortcuts.remove("Ctrl+Alt+K");
  EXPECT_EQ(grab.released.size(), 1u);
  EXPECT_EQ(refusal_of([&] { shortcuts.remove("Ctrl+"); }), "Failed to unregister shortcut Ctrl+");

  shortcuts.add("CmdOrCtrl+Alt+K");  // free again
  shortcuts.remove_all();
  EXPECT_FALSE(shortcuts.has("Shift+F5"));
  EXPECT_FALSE(shortcuts.has("CmdOrCtrl+Alt+K"));
  // One release from the earlier remove, and two from remove_all: Shift+F5 and the shortcut added
  // again.
  EXPECT_EQ(grab.released.size(), 3u);
}

// The plugin's four commands, called as the view calls them.
TEST(Shortcuts, ThePluginCommands) {
  auto commands = std::make_shared<quenlor::app::CommandRegistry>();
  quenlor::app::add_global_shortcut_plugin(*commands);
  app_testing::TestApp t(nullptr, commands);
  const auto call = [&](const std::string& command, JsonValue args) {
    // This value stands until a reply replaces it.
    std::pair<bool, JsonValue> answer{false, nullptr};
    quenlor::app::Call c;
    c.command = "plugin:global-shortcut|" + command;
    c.args = std::make_shared<const JsonValue>(std::move(args));
    // The reply writes to a local by reference, so it has to run before this lambda returns.
    c.reply = quenlor::app::Reply([&](bool ok, const JsonValue& value) { answer = {ok, value}; });
    t.app.dispatcher().dispatch_or_reject(std::move(c));  // main-thread commands answer inside
    return answer;
  };
  const JsonValue k = JsonValue::parse(R"({"shortcut":"CmdOrCtrl+Alt+K"})");
  // The commands exist, but no Shortcuts is managed yet; the state is looked up at each call, so
  // the same request succeeds once one is.
  EXPECT_EQ(call("register", k), (std::pair<bool, JsonValue>{false, "global shortcuts are not available"}));

  FakeGrab grab;
  t.app.manage(std::make_shared<Shortcuts>(grab.grabber(), [&](const std::string& s) {
    (void)t.app.emit(quenlor::app::kGlobalShortcutEvent, quenlor::app::global_shortcut_payload(s));
  }));
  EXPECT_EQ(call("register", k), (std::pair<bool, JsonValue>{true, nullptr}));
  EXPECT_EQ(call("register", k), (std::pair<bool, JsonValue>{false, "Failed to register shortcut CmdOrCtrl+Alt+K"}));
  EXPECT_EQ(call("is_registered", k), (std::pair<bool, JsonValue>{true, true}));
  EXPECT_EQ(call("register", JsonValue::object()).first, false);  // no shortcut given

  // The press runs through the callback given to manage, which emits the event that the sink
  // records.
  t.app.try_state<Shortcuts>()->on_pressed("<Control><Alt>k");
  const auto events = t.sink->named("global-shortcut");
  // ASSERT rather than EXPECT, because the next line indexes the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, JsonValue::parse(R"({"shortcut":"CmdOrCtrl+Alt+K","state":"Pressed"})"));

  EXPECT_EQ(call("unregister", k), (std::pair<bool, JsonValue>{true, nullptr}));
  EXPECT_EQ(call("is_registered", k), (std::pair<bool, JsonValue>{true, false}));
  // Registered again so that unregister_all has something to drop.
  EXPECT_EQ(call("register", k).first, true);
  EXPECT_EQ(call("unregister_all", JsonValue::object()), (std::pair<bool, JsonValue>{true, nullptr}));
  EXPECT_EQ(call("is_registered", k), (std::pair<bool, JsonValue>{true, false}));
}

}  // namespace

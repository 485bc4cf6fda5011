// What the web view's bridge takes from a page, whom it lets through, and
// what it hands back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "app/shell/gtk/web_view_bridge.h"

namespace {

using quenlor::app::AppError;
using quenlor::app::BridgeMessage;
using quenlor::app::read_bridge_message;
using quenlor::app::sender_allowed;
using quenlor::app::ViewMessage;
using quenlor::codec::JsonValue;
using ::testing::HasSubstr;

// The kinds share fields: name is filled from "cmd" or "event", and body from "args" or "payload".
TEST(WebViewBridge, ReadsTheThreeMessages) {
  const BridgeMessage call = read_bridge_message(
      R"({"type":"invoke","cmd":"menu_is_debug_build","args":{"a":1},"top":true,"url":"quenlor://app/index.html"})");
  EXPECT_EQ(call.message.kind, ViewMessage::Kind::invoke);
  EXPECT_EQ(call.message.name, "menu_is_debug_build");
  EXPECT_EQ(call.message.body, JsonValue::parse(R"({"a":1})"));
  EXPECT_TRUE(call.top_frame);
  EXPECT_EQ(call.url, "quenlor://app/index.html");

  // Null arguments become an empty object, so a handler always gets an object. A missing "top"
  // reads as false and a missing "url" as empty, and either is enough for sender_allowed to refuse
  // the message.
  const BridgeMessage bare = read_bridge_message(R"({"type":"invoke","cmd":"x","args":null})");
  EXPECT_EQ(bare.message.body, JsonValue::object());
  EXPECT_FALSE(bare.top_frame);
  EXPECT_EQ(bare.url, "");

  const BridgeMessage emit = read_bridge_message(R"({"type":"emit","event":"app-state-response-1","payload":[1]})");
  EXPECT_EQ(emit.message.kind, ViewMessage::Kind::emit);
  EXPECT_EQ(emit.message.name, "app-state-response-1");
  // An event's payload may be an array, which the arguments of a call may not, as the refusals
  // below show.
  EXPECT_EQ(emit.message.body, JsonValue::parse("[1]"));

  const BridgeMessage log = read_bridge_message(R"({"type":"log","level":4,"message":"careful"})");
  EXPECT_EQ(log.message.kind, ViewMessage::Kind::log);
  EXPECT_EQ(log.message.level, quenlor::log::Level::warn);
  EXPECT_EQ(log.message.message, "careful");
}

TEST(WebViewBridge, RefusesMessagesThatDoNotRead) {
  struct Case {
    std::string text;
    const char* reason;
  };
  // The last row is one byte over the limit and holds only spaces, which is not JSON either; the
  // expected text shows that the length is checked before parsing.
  const Case cases[] = {
      {"not json", ""},
      {R"([1,2])", "a message must be a JSON object"},
      {R"({"cmd":"x"})", "missing field `type`"},
      {R"({"type":"invoke"})", "missing field `cmd`"},
      {R"({"type":"invoke","cmd":7})", "`cmd` must be a string"},
      {R"({"type":"invoke","cmd":"x","args":[1]})", "the arguments of a call must be a JSON object"},
      {R"({"type":"log","level":"loud","message":"m"})", "unknown log level \"loud\""},
      {R"({"type":"log","level":9,"message":"m"})", "unknown log level 9"},
      {R"({"type":"nav","cmd":"x"})", "unknown message type nav"},
      {std::string(quenlor::app::kMaxBridgeMessageBytes + 1, ' '), "bytes is longer than"},
  };
  for (const Case& c : cases) {
    // Only AppError is caught, so a parse error of the JSON library that got out unconverted would
    // fail the test.
    try {
      (void)read_bridge_message(c.text);
      // Reached only when the text was accepted. The cut to 80 characters keeps the oversized row
      // from filling the log.
      ADD_FAILURE() << "read: " << c.text.substr(0, 80);
    } catch (const AppError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.text.substr(0, 80);
    }
  }
}

// Three things must hold together: the message comes from the top frame, that frame's address is
// an application page, and so is the address the view shows.
TEST(WebViewBridge, OnlyTheTopFrameOfAnApplicationPageMaySend) {
  struct Case {
    bool top;
    const char* frame;
    const char* view;
    bool allowed;
  };
  const Case cases[] = {
      {true, "quenlor://app/index.html", "quenlor://app/index.html", true},
      {true, "quenlor://app/sub/page.html?x", "quenlor://app/sub/page.html?x", true},
      {false, "quenlor://app/frame.html", "quenlor://app/index.html", false},
      {true, "http://other.invalid/", "http://other.invalid/", false},
      {true, "about:srcdoc", "quenlor://app/index.html", false},
      // a frame that claims the app while the view shows another page
      {true, "quenlor://app/index.html", "https://example.com/", false},
      {true, "quenlor://application/", "quenlor://application/", false},
      {true, "", "quenlor://app/index.html", false},
  };
  for (const Case& c : cases) {
    // Only the frame flag and the address are set, as the verdict depends on nothing else in the
    // message.
    BridgeMessage message;
    message.top_frame = c.top;
    message.url = c.frame;
    EXPECT_EQ(sender_allowed(message, c.view), c.allowed) << c.frame << " in " << c.view;
  }
}

TEST(WebViewBridge, RepliesAndEventsAreTheViewsObjects) {
  // The first argument alone picks resolve or reject: a value of false with a true flag still
  // resolves.
  EXPECT_EQ(quenlor::app::bridge_reply_text(true, false), R"({"type":"resolve","value":false})");
  EXPECT_EQ(quenlor::app::bridge_reply_text(false, "Command x not found"),
            R"({"type":"reject","error":"Command x not found"})");
  // An event's name and payload are JSON in the script, so no text of
  // theirs can end the call and run as code.
  const std::string script =
      quenlor::app::event_script("menu:open-doc\");alert(1);(\"", JsonValue::parse(R"J({"title":"</script>'\")"})J"));
  // The quote inside the event name stays escaped, so the string literal runs on to its real end
  // and "alert(1)" remains text. The leading check makes the script do nothing on a page where the
  // object was never set up.
  EXPECT_EQ(script,
            R"(window.__QUENLOR__ && window.__QUENLOR__.__deliver("menu:open-doc\");alert(1);(\"", )"
            R"J({"title":"</script>'\")"});)J");
}

// The scripts spell these names out as text, so renaming the handler or the window object on one
// side only would break the link without a compile error; these checks catch that.
TEST(WebViewBridge, TheScriptsUseTheNamesTheLayerRegisters) {
  EXPECT_THAT(std::string(quenlor::app::page_script()), HasSubstr("window.__QUENLOR__"));
  EXPECT_THAT(std::string(quenlor::app::bridge_script()), HasSubstr("handlers.quenlor"));
  EXPECT_EQ(quenlor::app::kBridgeHandler, "quenlor");
  // The doubled backslash here is a single one in the script, where it escapes the apostrophe.
  EXPECT_THAT(std::string(quenlor::app::bridge_script()),
              HasSubstr("IPC is only available to the application\\'s pages"));
}

}  // namespace

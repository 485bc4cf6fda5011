// The OAuth loopback listener over real sockets on 127.0.0.1: the page and
// its exact head, the callback's events, stopping, limits and time-outs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/oauth/oauth_plugin.h"
#include "support/free_port.h"

namespace {

using namespace quenlor::app;
using namespace quenlor::app::oauth;
using quenlor::codec::JsonValue;

// A raw client: connects, sends `bytes`, reads until the listener closes
// (or 5 s pass). Nothing when the connection is refused.
std::optional<std::string> talk(std::uint16_t port, const std::string& bytes, int quiet_ms = 5000) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // With no bytes the call is a bare connect, which is how refused probes a port. MSG_NOSIGNAL
  // turns a write to a connection the listener has already closed into an error return; a SIGPIPE
  // would end the whole test program.
  if (!bytes.empty()) ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buffer[4096];
  for (;;) {
    pollfd one{fd, POLLIN, 0};
    // The wait starts anew before each read, so quiet_ms limits one silence and not the whole
    // exchange. A time-out returns what has come so far, so an empty string means either a close
    // without an answer or a client left waiting.
    if (::poll(&one, 1, quiet_ms) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Each header in `headers` brings its own line end, and the last CRLF here closes the head. An
// empty `headers` therefore still makes a complete request, one without a Host.
std::string get(const std::string& target, const std::string& headers = "Host: 127.0.0.1\r\n") {
  return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

// The tests compare whole replies with this text, so one more header, or another order, fails
// them. Content-Length counts the bytes of the page.
std::string answer_of(const std::string& page) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
}

// The script sends the browser's full address back in a Full-Url header, because a browser keeps
// the part after # out of its requests. Host and port must be those the page was asked under, or
// the comparison fails.
std::string built_in_page(const std::string& host, std::uint16_t port) {
  return "<html><head><script>fetch(\"http://" + host + ":" + std::to_string(port) +
         "/cb\",{headers:{\"Full-Url\":window.location.href}})</script></head><body>Please return to the "
         "app.</body></html>";
}

// A port closes some time after the reply or event that ends its listener, hence the retries. A
// try that still connects stays silent for up to 50 ms and then sleeps 20 ms, so 100 tries give up
// after about 7 s.
bool refused(std::uint16_t port) {
  for (int i = 0; i < 100; ++i) {
    if (!talk(port, "", 50)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::shared_ptr<CommandRegistry> oauth_commands() {
  auto commands = std::make_shared<CommandRegistry>();
  install_oauth_plugin(*commands);
  return commands;
}

class OauthPluginTest : public ::testing::Test {
 protected:
  OauthPluginTest() : test(nullptr, oauth_commands()) {}
  // A failed start is recorded as a test failure and gives 0, which is no port a listener could
  // report.
  std::uint16_t start(JsonValue args = JsonValue::object()) {
    auto [ok, value] = test.invoke("plugin:oauth|start", std::move(args));
    EXPECT_TRUE(ok) << value.dump();
    return ok ? value.get<std::uint16_t>() : 0;
  }
  app_testing::TestApp test;
};

TEST_F(OauthPluginTest, TheBuiltInPageWithItsExactHead) {
  const std::uint16_t port = start();
  ASSERT_GT(port, 0);
  struct Case {
    std::string host_header;
    std::string host;
  };
  // The page names localhost when a Host value starts with it, even as localhost.example or in a
  // second Host header. The header name is matched by case, so `host:` counts as absent and the
  // page falls back to 127.0.0.1.
  const Case cases[] = {
      {"Host: 127.0.0.1:" + std::to_string(port) + "\r\n", "127.0.0.1"},
      {"Host: localhost:" + std::to_string(port) + "\r\n", "localhost"},
      {"Host: localhost.example\r\n", "localhost"},
      {"Host: example.com\r\nHost: localhost\r\n", "localhost"},
      {"host: localhost\r\n", "127.0.0.1"},
      {"", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(talk(port, get("/", c.host_header)), answer_of(built_in_page(c.host, port))) << c.host_header;
  }
  // A lower-case full-url is no callback, and /cb without the header gets
  // the page too; the listener goes on through all of them.
  EXPECT_EQ(talk(port, get("/", "full-url: https://x.example/cb\r\n")), answer_of(built_in_page("127.0.0.1", port)));
  EXPECT_EQ(talk(port, get("/cb")), answer_of(built_in_page("127.0.0.1", port)));
  // curl reads it as a browser would.
  FILE* curl = ::popen(("curl -s --max-time 5 http://127.0.0.1:" + std::to_string(port) + "/").c_str(), "r");
  std::string body;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, curl)) body.append(buffer, n);
  ::pclose(curl);
  EXPECT_EQ(body, built_in_page("127.0.0.1", port));
  // None of these requests was a callback, so the sink must still be empty.
  EXPECT_TRUE(test.sink->events().empty());
}

TEST_F(OauthPluginTest, AFullUrlIsTheResultAndThePortCloses) {
  struct Case {
    std::string full_url;
    std::string event;
    std::string payload;
  };
  const Case cases[] = {
      {"https://x.example/cb?code=1#s", "oauth://url", "https://x.example/cb?code=1#s"},
      {"plain words", "oauth://invalid-url", "relative URL without a base"},
      {"/cb?code=1", "oauth://invalid-url", "relative URL without a base"},
  };
  for (const Case& c : cases) {
    // The cases share one sink; without the clear, events[0] would be the first case's event
    // again.
    test.sink->clear();
    const std::uint16_t port = start();
    // The callback request itself gets no bytes back, only the close. The event can come after
    // that close, so the next line waits for it before the list is read.
    EXPECT_EQ(talk(port, get("/cb", "Host: 127.0.0.1\r\nFull-Url: " + c.full_url + "\r\n")), "");
    ASSERT_TRUE(test.sink->wait_for(1)) << c.full_url;
    const auto events = test.sink->events();
    EXPECT_EQ(events[0].event, c.event);
    EXPECT_EQ(events[0].payload, JsonValue(c.payload));
    EXPECT_TRUE(refused(port));
  }
}

TEST_F(OauthPluginTest, ExitAndCancelStopWithoutAnEvent) {
  const std::uint16_t exited = start();
  EXPECT_EQ(talk(exited, get("/exit")), "");
  EXPECT_TRUE(refused(exited));
  const std::uint16_t cancelled = start();
  // invoke gives a pair of success and value; a cancel that worked carries null.
  EXPECT_EQ(test.invoke("plugin:oauth|cancel", JsonValue{{"port", cancelled}}), (std::pair<bool, JsonValue>{true, nullptr}));
  EXPECT_TRUE(refused(cancelled));
  EXPECT_TRUE(test.sink->events().empty());
  // Only this process's listeners.
  EXPECT_EQ(test.invoke("plugin:oauth|cancel", JsonValue{{"port", cancelled}}),
            (std::pair<bool, JsonValue>{false, "no OAuth listener on port " + std::to_string(cancelled)}));
}

TEST_F(OauthPluginTest, ConfiguredPagesGetTheScript) {
  struct Case {
    std::string response;
    std::string page;  // with S for the script
  };
  // The script goes directly after an existing <head>, into a new head before the body when there
  // is none, and in front of text that is no document.
  const Case cases[] = {
      {"<html><head><title>t</title></head><body>hi</body></html>", "<html><head>S<title>t</title></head><body>hi</body></html>"},
      {"<html><body>hi</body></html>", "<html><head>S</head><body>hi</body></html>"},
      {"just text", "<head>S</head>just text"},
  };
  for (const Case& c : cases) {
    const std::uint16_t port = start(JsonValue{{"config", JsonValue{{"response", c.response}}}});
    std::string page = c.page;
    // The script holds the port, which is known only once the listener has started, so the
    // expected page is completed here. The first capital S is replaced: a new case must not have
    // one ahead of its placeholder.
    const std::string script = callback_script("127.0.0.1", port);
    page.replace(page.find('S'), 1, script);
    EXPECT_EQ(talk(port, get("/")), answer_of(page)) << c.response;
    test.invoke("plugin:oauth|cancel", JsonValue{{"port", port}});
  }
}

TEST_F(OauthPluginTest, TheFirstPortThatBindsIsTaken) {
  const std::uint16_t taken = start();
  const std::uint16_t free_port = test_support::free_tcp_port();
  // The ports are tried in the order given, and the busy first one is passed over. With the busy
  // port alone, the system's error comes back as the answer.
  EXPECT_EQ(start(JsonValue{{"config", JsonValue{{"ports", JsonValue::array({taken, free_port})}}}}), free_port);
  auto [ok, error] = test.invoke("plugin:oauth|start", JsonValue{{"config", JsonValue{{"ports", JsonValue::array({taken})}}}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "Address already in use");
  // 70000 is above 65535, the largest port, so the arguments are refused.
  EXPECT_FALSE(test.invoke("plugin:oauth|start", JsonValue{{"config", JsonValue{{"ports", JsonValue::array({70000})}}}}).first);
}

TEST(OauthListener, MalformedHeadsAreDroppedAndTheListenerGoesOn) {
  // Heads cut short wait out the read time-out.
  OauthListeners listeners({.read_timeout = std::chrono::milliseconds(200)});
  const std::uint16_t port = listeners.start({}, [](std::string) {});
  // These go in as the whole header block, with no Host beside them: 16 headers are answered and
  // 17 are not, which pins the limit from both sides.
  std::string many, sixteen;
  for (int i = 0; i < 17; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  for (int i = 0; i < 16; ++i) sixteen += "X-" + std::to_string(i) + ": v\r\n";
  const std::string page = answer_of(built_in_page("127.0.0.1", port));
  struct Case {
    std::string bytes;
    bool answered;
  };
  const Case cases[] = {
      {get("/", many), false},
      {get("/", sixteen), true},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", false},  // cut short
      {"NOT HTTP\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nBad Header\r\n\r\n", false},
      {"GET / HTTP/1.1\nHost: 127.0.0.1\n\n", true},
      {"\x01\x03\x03", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(talk(port, c.bytes), c.answered ? page : std::string()) << c.bytes;
  }
  // One listener is still running, so neither the dropped heads nor the pages served have ended
  // it.
  EXPECT_EQ(listeners.running(), 1u);
}

TEST(OauthListener, ASilentClientWaitsAtMostTheReadTimeOut) {
  OauthListeners listeners({.read_timeout = std::chrono::milliseconds(200)});
  const std::uint16_t port = listeners.start({}, [](std::string) {});
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The silent client connects first, so it is ahead of the request that follows. That request
  // must still get its page well within 3 s, against a read time-out of 200 ms.
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(talk(port, get("/")), answer_of(built_in_page("127.0.0.1", port)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ::close(silent);
}

TEST(OauthListener, AListenerExpiresAndFewRunAtOnce) {
  // The counter stands outside the block, so it outlives the listeners whose callbacks refer to
  // it, and it is read after they are destroyed.
  std::atomic<int> results{0};
  {
    OauthListeners listeners({.lifetime = std::chrono::milliseconds(300), .max_listeners = 2});
    const std::uint16_t first = listeners.start({}, [&](std::string) { ++results; });
    listeners.start({}, [&](std::string) { ++results; });
    try {
      // This start has to come while the first two are alive, within their 300 ms, for the limit
      // of 2 to apply.
      listeners.start({}, [](std::string) {});
      ADD_FAILURE() << "a third listener started";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "too many OAuth listeners are running (2)");
    }
    EXPECT_TRUE(refused(first));
    // The count of running listeners may fall later than the port closes, so it is polled for up
    // to 2 s before the check.
    for (int i = 0; i < 100 && listeners.running() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(listeners.running(), 0u);
    listeners.start({}, [](std::string) {});  // room again
  }
  EXPECT_EQ(results.load(), 0);
  try {
    OauthListeners none;
    // A list that is given but empty differs from no list: the other tests start with no list and
    // get a port, while here there is nothing to try.
    none.start({.ports = std::vector<std::uint16_t>{}, .response = {}}, [](std::string) {});
    ADD_FAILURE() << "an empty port list bound";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no port to listen on");
  }
}

}  // namespace

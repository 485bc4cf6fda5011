/*
 * Each test starts from a fresh folder that the constructor makes and the destructor removes, with
 * the profile route already registered. A test passes environment() to a ChildProcess, so the
 * program finds that folder as HOME, the fake as its profile URL and the log path that event_log()
 * later reads. Replies are taken with reply(), one line per call, in the order the program wrote
 * them.
 */
#pragma once
// The built zirserve program under test: a home folder of its own, a local
// fake of the sign-in profile endpoint, the environment it is started with
// and the event log it keeps.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "child_process.h"
#include "common/jsonrpc/jsonrpc.h"
#include "support/fake_http_server.h"

namespace zirserve_testing {

using quenlor::jsonrpc::Json;
using quenlor::testing::FakeHttpServer;
using quenlor::testing::FakeReply;
using quenlor::testing::RecordedRequest;

inline const std::string kToken = "tok-SECRET-0123456789abcdef";
inline const std::string kProfilePath = "/v1/benchmark/profile";

class ZirserveProgram : public ::testing::Test {
 protected:
  ZirserveProgram() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zirserve_e2e_XXXXXX";
    home = ::mkdtemp(pattern);
    // The status is read at each request, so a test may change it after the fixture is built.
    server.route("GET", kProfilePath, [this](const RecordedRequest&) {
      return FakeReply{.status = profile_status.load(), .body = "{}"};
    });
  }
  ~ZirserveProgram() override { std::filesystem::remove_all(home); }

  std::map<std::string, std::string> environment(bool with_credentials) const {
    std::map<std::string, std::string> env{
        {"HOME", home.string()},
        {"PATH", "/usr/bin:/bin"},
        {"QUENLOR_PROFILE_URL", server.url(kProfilePath)},
        {"QUENLOR_ZIR_MCP_LOG", (home / "logs" / "zirserve.log").string()},
    };
    if (with_credentials) {
      env["QUENLOR_EMAIL"] = "ann@example.com";
      env["QUENLOR_ACCESS_TOKEN"] = kToken;
    }
    return env;
  }

  // A log that was not created reads as an empty string.
  std::string event_log() const {
    std::ifstream in(home / "logs" / "zirserve.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Fatal assertions need a void function, so a bad line is recorded as a non-fatal failure and
  // null is returned.
  static Json reply(ChildProcess& child) {
    const std::string line = child.read_line();
    try {
      return quenlor::jsonrpc::parse_message(line);
    } catch (const std::exception&) {
      ADD_FAILURE() << "not a reply: " << line.substr(0, 200);
      return nullptr;
    }
  }

  std::filesystem::path home;
  FakeHttpServer server;
  std::atomic<int> profile_status{200};
};

}  // namespace zirserve_testing

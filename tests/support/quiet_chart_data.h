#pragma once
// A loopback chart-data server that knows no split of any symbol, named as
// both chart-data hosts of this process while it lives, so that a live
// run's split schedule is asked of it and never of the public service. A
// program started as a child gets the same hosts from env().
//
//   test_support::QuietChartData chart_data;   // a member of the fixture
//   env.merge(chart_data.env());                 // a child's environment

#include <map>
#include <string>

#include "support/fake_http_server.h"
#include "support/scoped_env.h"

namespace test_support {

class QuietChartData {
 public:
  QuietChartData()
      : primary_("QUENLOR_CHART_DATA_PRIMARY_URL", serve()), fallback_("QUENLOR_CHART_DATA_FALLBACK_URL", url()) {}

  std::string url() const { return server_.base_url(); }
  std::map<std::string, std::string> env() const {
    return {{"QUENLOR_CHART_DATA_PRIMARY_URL", url()}, {"QUENLOR_CHART_DATA_FALLBACK_URL", url()}};
  }
  quenlor::testing::FakeHttpServer& server() { return server_; }

 private:
  std::string serve() {
    server_.fallback([](const quenlor::testing::RecordedRequest&) {
      return quenlor::testing::FakeReply{.status = 200, .body = R"({"chart":{"result":[{}],"error":null}})"};
    });
    return server_.base_url();
  }

  quenlor::testing::FakeHttpServer server_;
  ScopedEnv primary_;
  ScopedEnv fallback_;
};

}  // namespace test_support

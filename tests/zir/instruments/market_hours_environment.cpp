// Every test of the market-hours target starts with the data service on a
// closed loopback port and without data-service credentials, whatever the
// developer's own environment holds: no test can reach the real service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "zir/instruments/trading_hours.h"

namespace {

class OfflineDataService : public ::testing::Environment {
 public:
  void SetUp() override {
    ::setenv("QUENLOR_DATA_URL", "http://127.0.0.1:9", 1);
    ::setenv("QUENLOR_DATA_BASE_URL", "http://127.0.0.1:9", 1);
    ::unsetenv("QUENLOR_ACCESS_TOKEN");
    ::unsetenv("QUENLOR_EMAIL");
    ::unsetenv("QUENLOR_FUTURES_ROLL_CALENDAR");
    zir::trading_hours_testing::reset_snapshot_cache();
  }
};

const ::testing::Environment* const offline_data_service =
    ::testing::AddGlobalTestEnvironment(new OfflineDataService);

}  // namespace

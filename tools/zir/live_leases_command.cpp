// zir live leases: one execution market-data manager (the default providers)
// driven by JSON operations on standard input (live_driver.h). Each of
// these answers with the update {"actions": [...], "deliveries": [...]}:
//   {"op":"acquire","key":KEY,"owner":OWNER,"backend":"replay","priority":1,"activation":ACTIVATION}
//   {"op":"release","key":KEY,"owner":OWNER,"now":TIME}
//   {"op":"advance","now":TIME}
//   {"op":"ingest_live","key":KEY,"event":{"trade":TRADE,"observed_at":TIME,"acquisition":"live"}}
//   {"op":"ingest_historical","key":KEY,"interval":{"start","end"},"watermark":TIME or null}
//   {"op":"resolver","key":KEY,"state":"failed","detail":"..." or null}
// and
//   {"op":"status"}           -> {"leases":[LEASE,...],"providers":[STATUS,...]}
//   {"op":"lease","key":KEY}  -> LEASE or null
// KEY {"provider":"tws","ticker":{"Symbol":"AAPL"}}; OWNER {"primary":"run-1","kind":0,"secondary":""}
// (kind and secondary may be left out); ACTIVATION {"market_time":TIME,
// "provider_sequence":N,"source_ordinal":N,"observed_at":TIME} (all but the
// market time may be left out). Exit codes: 0 end of input, 1 a bad line,
// 2 usage.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "live_commands.h"
#include "live_driver.h"
#include "zir/live/execution_market_data.h"

namespace zir_tool {
namespace {

// The release time is read from the input line rather than from a clock, so the same input lines
// hand the manager the same times on every run.
struct LeasesRelease {
  zir::ExecutionMarketDataKey key;
  zir::ExecutionLeaseOwnerId owner;
  zir::UtcDateTime now{};
  QUENLOR_RECORD(LeasesRelease, QUENLOR_FIELD(key, "key"), QUENLOR_FIELD(owner, "owner"), QUENLOR_FIELD(now, "now"))
};

struct LeasesAdvance {
  zir::UtcDateTime now{};
  QUENLOR_RECORD(LeasesAdvance, QUENLOR_FIELD(now, "now"))
};

struct LeasesIngestLive {
  zir::ExecutionMarketDataKey key;
  zir::ExecutionTickEvent event;
  QUENLOR_RECORD(LeasesIngestLive, QUENLOR_FIELD(key, "key"), QUENLOR_FIELD(event, "event"))
};

// The watermark stays optional all the way to the manager: a JSON null becomes an empty optional,
// which is kept apart from a real time.
struct LeasesIngestHistorical {
  zir::ExecutionMarketDataKey key;
  zir::UtcInterval interval;
  std::optional<zir::UtcDateTime> watermark;
  QUENLOR_RECORD(LeasesIngestHistorical,
                 QUENLOR_FIELD(key, "key"),
                 QUENLOR_FIELD(interval, "interval"),
                 QUENLOR_FIELD(watermark, "watermark"))
};

struct LeasesResolver {
  zir::ExecutionMarketDataKey key;
  zir::ReplayResolverState state = zir::ReplayResolverState::Idle;
  std::optional<std::string> detail;
  QUENLOR_RECORD(LeasesResolver,
                 QUENLOR_FIELD(key, "key"),
                 QUENLOR_FIELD(state, "state"),
                 QUENLOR_FIELD(detail, "detail"))
};

// Arguments of the "lease" query, which needs nothing but the key.
struct LeasesKey {
  zir::ExecutionMarketDataKey key;
  QUENLOR_RECORD(LeasesKey, QUENLOR_FIELD(key, "key"))
};

// Unlike the records above, this one is written as an answer and not read from a line. It holds
// copies of the leases, so encoding it does not touch the manager.
struct LeasesStatus {
  std::vector<zir::ExecutionLease> leases;
  std::vector<zir::ExecutionProviderStatus> providers;
  QUENLOR_RECORD(LeasesStatus, QUENLOR_FIELD(leases, "leases"), QUENLOR_FIELD(providers, "providers"))
};

}  // namespace

// Takes no arguments of its own; everything comes from standard input. The driver's result becomes
// the exit code, and the lambda only maps one operation to one manager call and its answer to
// JSON.
int run_live_leases_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: zir live leases    (JSON operations on stdin, one per line)\n", stderr);
    return 2;
  }
  // Declared outside the lambda and captured by reference, so leases acquired by one line are
  // still there for the next. Created per operation instead, a release would never find its lease.
  zir::ExecutionMarketDataManager manager;
  return run_live_driver(
      "leases", std::cin, std::cout, [&](std::string_view op, quenlor::codec::JsonValue& line) -> std::optional<quenlor::codec::JsonValue> {
        using quenlor::codec::to_json_value;
        // The line is decoded straight into the library's own request type, so a change to that
        // type's fields changes the accepted input here.
        if (op == "acquire") return to_json_value(manager.acquire(read_live_args<zir::ExecutionLeaseRequest>(line)));
        if (op == "release") {
          const auto a = read_live_args<LeasesRelease>(line);
          return to_json_value(manager.release(a.key, a.owner, a.now));
        }
        if (op == "advance") return to_json_value(manager.advance_time(read_live_args<LeasesAdvance>(line).now));
        if (op == "ingest_live") {
          const auto a = read_live_args<LeasesIngestLive>(line);
          return to_json_value(manager.ingest_live(a.key, a.event));
        }
        if (op == "ingest_historical") {
          const auto a = read_live_args<LeasesIngestHistorical>(line);
          return to_json_value(manager.ingest_historical(a.key, a.interval, a.watermark));
        }
        if (op == "resolver") {
          // Not const, unlike the arguments of the other operations: moving from a const detail
          // would silently copy it.
          auto a = read_live_args<LeasesResolver>(line);
          return to_json_value(manager.set_replay_resolver_state(a.key, a.state, std::move(a.detail)));
        }
        if (op == "status") {
          LeasesStatus status;
          // Only the lease of each map entry is listed, in the map's own iteration order; the map
          // key is dropped.
          for (const auto& [key, lease] : manager.leases()) status.leases.push_back(lease);
          status.providers = manager.provider_status();
          return to_json_value(status);
        }
        if (op == "lease") {
          // The manager returns a pointer that is null when it has no lease for the key. It is
          // turned into JSON at once and not kept, since later operations may change the leases.
          const zir::ExecutionLease* lease = manager.lease(read_live_args<LeasesKey>(line).key);
          return lease ? to_json_value(*lease) : quenlor::codec::JsonValue();
        }
        // Reached when no branch above took the operation. The empty optional differs from the
        // empty JsonValue of "lease", which is a real answer.
        return std::nullopt;
      });
}

}  // namespace zir_tool

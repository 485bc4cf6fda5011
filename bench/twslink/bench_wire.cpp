// 100,000 realtimeBar messages of our wire, decoded by the client, handed
// to the bridge (its watchdog note, its log line, the bar's JSON text, the
// publication's log line and the send on the bound publish socket), beside
// a plain loop that splits each message at its NUL bytes and prints the
// same log lines and JSON with snprintf. The logs go to a stream that drops
// them, so both sides measure their own work, not a terminal's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "support/time_over_baseline.h"
#include "twslink/api/client.h"
#include "twslink/api/wire.h"
#include "twslink/ibtws.h"

namespace {

constexpr int kBars = 100'000;

class NullBuffer : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

std::vector<std::string> bar_payloads() {
  std::vector<std::string> out;
  out.reserve(kBars);
  for (int i = 0; i < kBars; ++i) {
    twslink::api::FieldWriter w("realtimeBar");
    w.add(1 + i % 8);
    w.add(1700000000LL + 5LL * i);
    w.add(100.25 + (i % 100) * 0.01);
    w.add(101.5 + (i % 50) * 0.01);
    w.add(99.75 - (i % 30) * 0.01);
    w.add(100.5 + (i % 70) * 0.01);
    w.add(twslink::api::Decimal{static_cast<double>(100 + i % 1000)});
    w.add(twslink::api::Decimal{100.375});
    w.add(10 + i % 90);
    out.push_back(w.payload());
  }
  return out;
}

// The same three texts our side writes for each bar (its log line, the
// publication's log line and the JSON body), from the fields as they came.
std::size_t plain_loop(const std::vector<std::string>& payloads, std::ostream& log) {
  std::size_t written = 0;
  char body[512];
  char text[768];
  for (const std::string& payload : payloads) {
    const char* fields[10];
    std::size_t count = 0;
    for (std::size_t at = 0; at < payload.size() && count < 10;) {
      fields[count++] = payload.data() + at;
      at = payload.find('\0', at) + 1;
    }
    int n = std::snprintf(text, sizeof text, "RealTimeBars. %s - Time: %s, Close: %s, Volume: %s, Count: %s\n",
                          fields[1], fields[2], fields[6], fields[7], fields[9]);
    log.write(text, n);
    const int size = std::snprintf(
        body, sizeof body,
        R"({"close":%s,"count":%s,"high":%s,"low":%s,"open":%s,"reqId":%s,"time":%s,"volume":"%s","wap":"%s"})",
        fields[6], fields[9], fields[4], fields[5], fields[3], fields[1], fields[2], fields[7], fields[8]);
    n = std::snprintf(text, sizeof text, "TWS publish: topic=ibtws:bars:realtime bytes=%d\n", size);
    log.write(text, n);
    written += static_cast<std::size_t>(size);
  }
  return written;
}

void BM_RealtimeBarsDecodedAndPublished(benchmark::State& state) {
  const std::vector<std::string> payloads = bar_payloads();
  NullBuffer nothing;
  std::ostream dropped(&nothing);
  std::size_t published = 0;
  twslink::BridgeOptions options;
  options.out = &dropped;
  options.err = &dropped;
  options.connect_timeout = std::chrono::milliseconds(200);
  options.receive_timeout = std::chrono::milliseconds(100);
  options.on_publish = [&](std::string_view, std::string_view body) { published += body.size(); };
  twslink::IBTWS bridge(std::move(options));
  // A refused connection still binds the publish socket, as at start-up.
  bridge.connect("127.0.0.1", 1, 0, 0, 0);
  twslink::api::Signal signal;
  twslink::api::Client decoder(bridge, signal);
  bench_support::time_over_baseline(
      state,
      [&] {
        for (const std::string& payload : payloads) decoder.dispatch(payload);
        return published;
      },
      [&] { return plain_loop(payloads, dropped); });
}
BENCHMARK(BM_RealtimeBarsDecodedAndPublished)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

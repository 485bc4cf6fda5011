// The runtime id's cost: compute_runtime_id of a 1 MiB script over 5,000
// tickers (written in mixed case with blanks and repeats, as requests
// carry them) beside one SHA-256 over the same framed bytes made ready
// beforehand. Goal: a ratio of at most 1.5.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "app/script_runs/runtime_identity.h"
#include "support/time_over_baseline.h"

namespace {

struct Inputs {
  std::string script;
  std::vector<std::string> tickers;
  std::string stream;
};

const Inputs& inputs() {
  static const Inputs kInputs = [] {
    Inputs in;
    const std::string line = "Buy = Cross(MA(C, 20), MA(C, 50)); Sell = Cross(MA(C, 50), MA(C, 20));\n";
    while (in.script.size() < (1u << 20)) in.script += line;
    in.script.resize(1u << 20);
    for (int i = 0; i < 5000; ++i) {
      std::string symbol = "sym" + std::to_string((i * 7919) % 4999);
      in.tickers.push_back(i % 3 == 0 ? " $" + symbol + " " : symbol);
    }
    const auto identity =
        quenlor::app::runtime_identity("vesko", "1d", "2020-01-01", "2024-12-31", 100000, in.tickers);
    in.stream = quenlor::app::runtime_id_stream(in.script, identity);
    return in;
  }();
  return kInputs;
}

void BM_RuntimeIdOverOneSha256(benchmark::State& state) {
  const Inputs& in = inputs();
  bench_support::time_over_baseline(
      state,
      [&] {
        return quenlor::app::compute_runtime_id(in.script, "vesko", "1d", "2020-01-01", "2024-12-31", 100000,
                                                in.tickers);
      },
      [&] {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(in.stream.data()), in.stream.size());
        return digest[0];
      });
}

}  // namespace

BENCHMARK(BM_RuntimeIdOverOneSha256)->Unit(benchmark::kMillisecond)->Iterations(200);

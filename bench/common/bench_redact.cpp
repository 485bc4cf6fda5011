// Cost of redacting one log line, beside the plain copy every output makes
// of the line anyway. Lines: a typical HTTP debug event without secrets, and
// one carrying a bearer header and a JSON body with a token.
#include <benchmark/benchmark.h>

#include <string>

#include "common/log/redact.h"

namespace {

const std::string kPlain =
    "HTTP request finished method=GET url=https://data.example.com/api/v1/symbols/AAPL/fundamental status=200 "
    "bytes=5121 duration_ms=83.125 calendar=XNYS provider=vesko symbol=AAPL attempt=1";
const std::string kSecret =
    "HTTP request failed: Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc "
    "body=\"{\\\"access_token\\\": \\\"abcdef0123456789\\\", \\\"expires_in\\\": 3600}\" status=401";

void BM_CopyPlainLine(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy(kPlain);
    benchmark::DoNotOptimize(copy);
  }
}

void BM_RedactPlainLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quenlor::log::redact_secrets(kPlain));
}

void BM_CopySecretLine(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy(kSecret);
    benchmark::DoNotOptimize(copy);
  }
}

void BM_RedactSecretLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quenlor::log::redact_secrets(kSecret));
}

BENCHMARK(BM_CopyPlainLine);
BENCHMARK(BM_RedactPlainLine);
BENCHMARK(BM_CopySecretLine);
BENCHMARK(BM_RedactSecretLine);

}  // namespace

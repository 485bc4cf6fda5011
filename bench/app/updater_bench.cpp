// The update signature's check over a 64 MiB package (the BLAKE2b-512
// prehash, the Ed25519 signature over it and the global signature over
// the trusted comment, the key and signature texts read each time) beside
// BLAKE2b-512 of the same bytes alone with libsodium. Goal: a ratio of at
// most 1.05.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>

#include "app/updater/plugin/signature.h"
#include "support/fake_hosted/download_service.h"
#include "support/time_over_baseline.h"

namespace {

void BM_UpdateSignatureOverBlake2b(benchmark::State& state) {
  std::string package(std::size_t{64} << 20, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 2654435761u) >> 13);
  const quenlor::testing::MinisignKeys keys("updater bench key");
  const std::string signature = keys.sign(package);
  const std::string public_key = keys.public_key_text();
  const auto ours = [&] {
    quenlor::app::updater::verify_package(package, signature, public_key);
    return 0;
  };
  const auto plain = [&] {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                       nullptr, 0);
    benchmark::DoNotOptimize(digest);
    return 0;
  };
  bench_support::time_over_baseline(state, ours, plain);
}

BENCHMARK(BM_UpdateSignatureOverBlake2b)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

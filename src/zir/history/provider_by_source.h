#pragma once
// One history provider by its data-source id, the way every front end (the
// zir tool, the tool server, the application's script runs) builds one:
//
//   "csv"    CsvDataProvider over `data_dir` (else "test_data")
//   "yahoo"  YahooDataProvider (QUENLOR_YAHOO_BASE_URL)
//   "vesko"  VeskoDataProvider over `data_dir` (else `default_cache_dir`),
//            with the credentials resolve_vesko_auth gives: a token with an
//            e-mail, or a token alone; none is no error
// The id is compared exactly (no trimming, no case folding). An index given
// in the options is loaded into the new provider.
//
// Errors: InterpreterError, Runtime variant: "Invalid provider '{id}'.
// Expected one of: csv, yahoo, vesko", or the constructor's own error.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zir/history/data_service.h"
#include "zir/market/data_provider.h"

namespace zir {

// The signed-in user's pair as a front end holds it.
struct SignInCredentials {
  std::string email;
  std::string access_token;
};

struct ProviderSourceOptions {
  std::string provider;
  std::filesystem::path default_cache_dir;
  std::optional<std::filesystem::path> data_dir;
  std::optional<SignInCredentials> credentials;
  std::optional<std::pair<MarketIndex, std::vector<std::string>>> index;
};

std::shared_ptr<DataProvider> provider_by_source(ProviderSourceOptions options);

// The data-service credentials: the explicit pair when its token is not
// blank (both trimmed; a blank e-mail is none, the environment not asked);
// otherwise QUENLOR_ACCESS_TOKEN (none when blank) with QUENLOR_EMAIL.
std::optional<VeskoAuth> resolve_vesko_auth(const std::optional<SignInCredentials>& explicit_credentials);

// VESKO_CACHE_DIR (trimmed), else ~/.quenlor/zir_data ("." for an unknown home).
std::filesystem::path default_vesko_cache_dir();

inline constexpr std::string_view kDefaultCsvDataDir = "test_data";

}  // namespace zir

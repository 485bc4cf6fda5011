#pragma once
// The application's own agent tools, registered in the agent core's
// registry of external tools at most once per process each and offered to
// a conversation whose configuration names them:
//
//   zir_align_tickers              {"tickers": [text]} -> {"count", "unresolved",
//                                  "results" (symbol_alignment.h), "hint"}, pretty JSON
//   day_trading_shared_candidates  {"market"?, "date"?} -> the service's body, unchanged
//
// Credentials: the headers of the calling conversation's request auth
// delegate (the process-wide one when the conversation has none or no id
// is given), without the pseudo-header "X-Quenlor-Base-Url" in any case.
// A process-wide delegate alone could carry another user's headers after a
// later sign-in or spawn replaced it.
//
// The symbol index: the local file (QUENLOR_SYMBOL_INDEX_FILE, "~/" taken as
// the home; else ~/.quenlor/symbol_search_index.json), at most 128 MiB;
// without a file, GET QUENLOR_SYMBOL_INDEX_URL or QUENLOR_DATA_BASE_URL +
// "/api/v1/symbols/index.json" (user agent "vesko-align-tickers/0.1"). The
// map built from it is kept for the life of the process (a failed load keeps
// the last one). The candidates: GET QUENLOR_CRON_BASE_URL (else
// "https://cron.quenlor.com") + "/api/v1/shared-candidates/" + market, with
// "?date=" when given (user agent "vesko-shared-candidates/0.1").
// Downloads use HttpClient: 60 s, its body cap, credentials only to https or
// loopback addresses and dropped on a redirect to another host.
//
// Failures are the tool's answer to the model (texts in tools.cpp), never
// exceptions. Handlers hold no state and may run in parallel.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ordano/tools/external_tools.h"

namespace vesko::external_tools {

inline constexpr std::string_view kAlignTickersTool = "zir_align_tickers";
inline constexpr std::string_view kSharedCandidatesTool = "day_trading_shared_candidates";
inline constexpr std::uint64_t kMaxSymbolIndexBytes = std::uint64_t{128} << 20;
inline constexpr std::string_view kDefaultDataBaseUrl = "https://data.quenlor.com";
inline constexpr std::string_view kDefaultCronBaseUrl = "https://cron.quenlor.com";

class AlignTickersTool final : public ordano::ExternalToolHandler {
 public:
  boost::asio::awaitable<ordano::ExternalToolAnswer> call(std::string arguments,
                                                          std::optional<std::string> conversation_id) override;
};

class SharedCandidatesTool final : public ordano::ExternalToolHandler {
 public:
  boost::asio::awaitable<ordano::ExternalToolAnswer> call(std::string arguments,
                                                          std::optional<std::string> conversation_id) override;
};

// The definitions as registered (name, description, schema, handler,
// parallel calls allowed).
ordano::ExternalToolDefinition align_tickers_definition();
ordano::ExternalToolDefinition shared_candidates_definition();

// Each registers its tool on its first call only.
void register_zir_align_tickers_tool();
void register_shared_candidates_tool();

// "~/" + rest is the home joined with rest; anything else stays.
std::filesystem::path expand_tilde(std::string_view path);
std::filesystem::path local_symbol_index_path();
std::string symbol_index_url();
std::string shared_candidates_base_url();

}  // namespace vesko::external_tools

#pragma once
// "agentic_search": one POST of the call's arguments to the maker's search
// service (base + "/v1/agentic-search"), with the headers of the
// application's request auth delegate, answered as pretty JSON {"preset",
// "model", "text", "durationMs", "usage"}. The call is reported as a
// tool-server call of the server "native" (begin and end events).
//
// The base: QUENLOR_BASE_URL when not blank; else the delegate's
// "X-Quenlor-Base-Url" header, then "x-quenlor-base-url" (taken out of the
// headers sent; blank means the default); else the default base. Trailing
// "/" and "/v1" are taken off before the path is added. The delegate's
// headers carry credentials, so a base that is neither https nor a loopback
// address is refused before anything is sent.
//
// Errors are answers to the model: "failed to parse agentic_search
// arguments: ...", "unknown preset: P (expected
// fast-search|pro-search|deep-research|finance-search)", "agentic_search
// requires Quenlor auth, but no auth delegate is registered",
// "agentic_search base URL must use https: URL", "agentic_search HTTP
// STATUS: BODY" (a body past 2 KiB shortened around a "…N chars
// truncated…" marker), "invalid agentic_search response: ...", the HTTP
// client's text (an answer past 5 MiB is refused with its size limit).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/codec/json_data.h"
#include "ordano/records/record_rules.h"
#include "ordano/tools/tool_handler.h"
#include "ordano/tools/web_settings.h"

namespace ordano {

struct AgenticSearchInput {
  std::string preset;  // checked by the handler, not the reader
  std::string query;
  std::optional<std::string> instructions;
  std::optional<std::string> model;
  std::optional<std::uint32_t> max_steps;
  std::optional<std::string> search_recency_filter;
  // Domains to allow, or to block when written with a leading "-".
  std::optional<std::vector<std::string>> search_domain_filter;
  std::optional<std::string> search_after_date_filter;
  std::optional<std::string> search_before_date_filter;

  QUENLOR_RECORD(AgenticSearchInput,
                 QUENLOR_FIELD(preset, "preset"),
                 QUENLOR_FIELD(query, "query"),
                 QUENLOR_FIELD(instructions, "instructions"),
                 QUENLOR_FIELD(model, "model"),
                 QUENLOR_FIELD(max_steps, "max_steps"),
                 QUENLOR_FIELD(search_recency_filter, "search_recency_filter"),
                 QUENLOR_FIELD(search_domain_filter, "search_domain_filter"),
                 QUENLOR_FIELD(search_after_date_filter, "search_after_date_filter"),
                 QUENLOR_FIELD(search_before_date_filter, "search_before_date_filter"))
  bool operator==(const AgenticSearchInput&) const = default;
};

inline constexpr std::string_view kAgenticSearchPath = "/v1/agentic-search";
inline constexpr std::string_view kAgenticSearchUserAgent = "ordano-agentic-search/0.1";

struct AgenticSearchOutput {
  std::uint64_t duration_ms = 0;
  std::string preset;
  std::string model;
  std::string text;
  quenlor::codec::JsonData usage;  // null when the answer has none
};

// {"preset", "model", "text", "durationMs", "usage"}, pretty-printed.
std::string agentic_search_output_json(const AgenticSearchOutput& output);

// The request URL for a base: trailing "/" and "/v1" off, then the path.
std::string agentic_search_url(std::string_view base);

// The blocking body of one call, from the preset check to the parsed answer.
std::variant<AgenticSearchOutput, std::string> execute_agentic_search(
    const AgenticSearchInput& input, std::chrono::steady_clock::time_point started,
    const WebToolSettings& settings = {});

class AgenticSearchHandler final : public ToolHandler {
 public:
  explicit AgenticSearchHandler(WebToolSettings settings = {}) : settings_(std::move(settings)) {}
  ToolKind kind() const override { return ToolKind::Function; }
  boost::asio::awaitable<ToolHandlerResult> handle(ToolInvocation invocation) const override;

 private:
  WebToolSettings settings_;
};

}  // namespace ordano

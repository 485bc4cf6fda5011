// What the chart commands read from the view and the data service: a chart
// request record, its overlays, bar size, dates and contract value; an
// exploration table; a calendar error body. Checks: nothing but the
// documented errors escapes; a bar size that reads is one the payload
// knows; the warning snippet of a valid UTF-8 body stays valid UTF-8 and
// never exceeds 240 bytes and "...".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/financial/chart_data.h"
#include "app/financial/chart_payload.h"
#include "app/financial/chart_resolution.h"
#include "app/financial/watchlist_exploration.h"
#include "app/financial/workspace_events.h"
#include "app/shell/app_error.h"
#include "common/codec/codec_error.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quenlor::app::financial;
  using quenlor::codec::JsonValue;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto bar = parse_chart_bar_size(text);
  if (const auto* parsed = std::get_if<ChartBarSize>(&bar)) check(parsed->intraday == parsed->size.is_intraday());
  try {
    parse_date_string(text);
  } catch (const quenlor::app::AppError&) {
  }
  (void)parse_futu_symbol_to_ticker(text);
  (void)exchange_to_timezone(text);

  if (quenlor::codec::is_valid_utf8(text)) {
    const std::string warning = format_calendar_http_error("equity calendar", 500, "a", "b", text);
    check(quenlor::codec::is_valid_utf8(warning));
    const std::string prefix = "Failed to fetch equity calendar for a..b: HTTP 500 Internal Server Error ";
    check(warning.size() <= prefix.size() + 243);
  }

  try {
    const GrafynRequest request = quenlor::codec::read_json_text<GrafynRequest>(text);
    try {
      (void)indicator_instances(request.indicators);
    } catch (const quenlor::app::AppError&) {
    }
    if (request.contract) {
      (void)parse_ib_contract_from_value(*request.contract);
      (void)parse_futu_contract_from_value(*request.contract);
      check(!resolve_chart_timezone(zir::Ticker::symbol("X"), *request.contract, std::nullopt).empty());
      (void)attempt_ticker(ProviderChoice::Tws, "X", *request.contract, std::nullopt);
      (void)attempt_ticker(ProviderChoice::Futu, "X", *request.contract, std::nullopt);
    }
  } catch (const quenlor::codec::CodecError&) {
  }

  const JsonValue value = JsonValue::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    const auto items = parse_zir_exploration_result(value, {"AAA", "BBB"});
    check(items.size() <= 2);
    try {
      (void)quenlor::codec::read_json_value<UpcomingWorkspaceEventsResponse>(JsonValue(value));
    } catch (const quenlor::codec::CodecError&) {
    }
  }
  return 0;
}

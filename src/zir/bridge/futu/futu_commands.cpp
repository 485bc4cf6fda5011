/*
 * Turns tickers, bar sizes and trade accounts into the numbers the Futu bridge uses, and packs
 * them into finished FlatBuffers commands. Lookup tables translate markets, currencies and
 * periods, and plan_futu_kl_request combines them with a data request to fill the arguments of a
 * k-line query. Command builders work from the inside out: strings and child tables first, then
 * the argument table, then finish_futu_command wraps it in the root and copies the bytes out.
 * Reading back goes through the FlatBuffers verifier before a field is touched. No state is kept
 * between calls, so the caller supplies the req_id.
 */
#include "zir/bridge/futu/futu_commands.h"

#include <algorithm>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "zir/bridge/futu/futu_command_tables.h"
#include "zir/bridge/payload_values.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

using quenlor::codec::JsonValue;

// Both reverse lookups, by number and by name, scan this list. A market added to
// futu_market_number but not here could be sent yet never recognised in a reply.
constexpr FutuMarket kFutuMarkets[] = {FutuMarket::HK,   FutuMarket::US, FutuMarket::CNSH,
                                       FutuMarket::CNSZ, FutuMarket::SG, FutuMarket::JP};

// Being noreturn, it lets callers use the security pointer right after their null check.
[[noreturn]] void invalid_ticker() { throw InterpreterError::runtime("Invalid ticker type for Futu provider"); }

// A list query of one account: header, an empty filter, refreshed.
template <class Create>
FutuCommand account_list_command(FutuCmdType type, std::int32_t req_id, const FutuTradeConfig& config,
                                 Create&& create) {
  // FlatBuffers cannot nest table construction, so header, filter and argument table are finished
  // before the root is opened. `create` returns a callable that merely adds the finished offset,
  // because finish_futu_command runs it while the root table is open.
  flatbuffers::FlatBufferBuilder builder(128);
  const auto header = build_futu_header(builder, config);
  const auto filter = build_empty_futu_filter(builder);
  const auto table = create(builder, header, filter);
  return finish_futu_command(builder, type, req_id, [&](futu_cmd::CommandBuilder& root) { table(root); });
}

// The most k-lines one GetKL asks for.
constexpr std::int32_t kMaxKlines = 5000;

// Floors to the UTC day, so the time of day is dropped and times before 1970 still land on the day
// they belong to.
std::string utc_date_text(UtcDateTime time) { return date::format("%Y-%m-%d", date::floor<date::days>(time)); }

// K-lines a day of window holds at the bar size, or nothing when the
// request asks for the cap whatever its window.
std::optional<std::int32_t> klines_per_day(std::uint8_t kl_type) {
  // Keyed by the numbers futu_kl_type returns. Daily, weekly and monthly (2, 3, 4) take the
  // default and so ask for kMaxKlines.
  switch (kl_type) {
    case 1: return 600;
    case 6: return 200;
    case 7: return 100;
    case 8: return 50;
    case 9: return 24;
    default: return std::nullopt;
  }
}

// Minutes the bridge composes from one-minute k-lines: any count but 1, 5,
// 15 and 30.
std::optional<std::int32_t> composed_minutes(BarSize size) {
  // 1, 5, 15 and 30 are left to futu_kl_type, which has a k-line type of its own for those
  // lengths. A 3-minute size returns 3 and is composed.
  if (size.kind() != BarSize::Kind::Minutes) return std::nullopt;
  const std::int32_t n = size.count();
  if (n == 1 || n == 5 || n == 15 || n == 30) return std::nullopt;
  return n;
}

}  // namespace

// ---- markets, periods, identifiers

std::uint8_t futu_market_number(FutuMarket market) noexcept {
  // There is no default case, so a compiler can warn when an enumerator is missing; the 0 after
  // the switch is reached just by a value outside those listed.
  switch (market) {
    case FutuMarket::HK: return 1;
    case FutuMarket::US: return 11;
    case FutuMarket::CNSH: return 21;
    case FutuMarket::CNSZ: return 22;
    case FutuMarket::SG: return 31;
    case FutuMarket::JP: return 41;
  }
  return 0;
}

std::uint8_t futu_market(const Ticker& ticker) {
  const FutuSecurity* security = ticker.if_futu_security();
  if (security == nullptr) invalid_ticker();
  return futu_market_number(security->market);
}

// The comparison is made in 64 bits without narrowing, so 257 is not mistaken for market 1.
std::optional<FutuMarket> futu_market_of_number(std::int64_t number) noexcept {
  for (const FutuMarket market : kFutuMarkets) {
    if (futu_market_number(market) == number) return market;
  }
  return std::nullopt;
}

FutuMarket futu_market_from_i64(std::int64_t number) {
  if (const std::optional<FutuMarket> market = futu_market_of_number(number)) return *market;
  throw InterpreterError::runtime("Unknown Futu market value: " + std::to_string(number));
}

// The input is trimmed and upper-cased but the table name is not, so futu_market_name must return
// upper-case names for a match.
std::optional<FutuMarket> futu_market_of_name(std::string_view name) {
  const std::string upper = instruments_text::ascii_upper(instruments_text::trim(name));
  for (const FutuMarket market : kFutuMarkets) {
    if (futu_market_name(market) == upper) return market;
  }
  return std::nullopt;
}

// Returns a reference into the ticker's security, not a copy; it must not be used after that
// object is gone.
const std::string& futu_code(const Ticker& ticker) {
  const FutuSecurity* security = ticker.if_futu_security();
  if (security == nullptr) invalid_ticker();
  return security->code;
}

// Shanghai and Shenzhen share trade market 3, so the exchange cannot be recovered from this
// number.
std::uint8_t futu_trd_market(FutuMarket market) noexcept {
  switch (market) {
    case FutuMarket::HK: return 1;
    case FutuMarket::US: return 2;
    case FutuMarket::CNSH:
    case FutuMarket::CNSZ: return 3;
    case FutuMarket::SG: return 6;
    case FutuMarket::JP: return 15;
  }
  return 2;
}

// Results are the currency numbers of the account replies: trade market 6 gives 5 (SGD), 15 gives
// 4 (JPY). Keep it in step with the trade market fallback of parse_futu_funds_currency, or the
// currency asked for and the one reported would differ.
std::int32_t futu_funds_currency(std::uint8_t trd_market) noexcept {
  switch (trd_market) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 1;
    case 6: return 5;
    case 8: return 6;
    case 15: return 4;
    default: return 0;
  }
}

// The numbers do not follow bar length: 5 minutes is 6 while daily is 2. Sizes whose canonical
// kind is not listed throw, which is why plan_futu_kl_request takes out composed minute counts
// first.
std::uint8_t futu_kl_type(BarSize bar_size) {
  switch (bar_size.canonical().kind()) {
    case BarSize::Kind::Minute1: return 1;
    case BarSize::Kind::Minute5: return 6;
    case BarSize::Kind::Minute15: return 7;
    case BarSize::Kind::Minute30: return 8;
    case BarSize::Kind::Hour1: return 9;
    case BarSize::Kind::Daily: return 2;
    case BarSize::Kind::Weekly: return 3;
    case BarSize::Kind::Monthly: return 4;
    default: break;
  }
  throw InterpreterError::runtime("Unsupported bar size for Futu provider: " + bar_size.diagnostic());
}

// Never rejects a size: daily, weekly and monthly share 6, and whatever is not listed, composed
// minute counts included, gets the one-minute number 11.
std::uint8_t futu_sub_type(BarSize bar_size) noexcept {
  switch (bar_size.canonical().kind()) {
    case BarSize::Kind::Minute5: return 7;
    case BarSize::Kind::Minute15: return 8;
    case BarSize::Kind::Minute30: return 9;
    case BarSize::Kind::Hour1: return 10;
    case BarSize::Kind::Daily:
    case BarSize::Kind::Weekly:
    case BarSize::Kind::Monthly: return 6;
    default: return 11;
  }
}

// Inverse of futu_sub_type as far as one exists. Weekly does not survive the round trip: its
// k-line type is 3, its sub type 6, and 6 comes back as daily, 2.
std::optional<std::uint8_t> futu_kl_type_of_sub_type(std::uint8_t sub_type) noexcept {
  switch (sub_type) {
    case 11: return 1;
    case 7: return 6;
    case 8: return 7;
    case 9: return 8;
    case 10: return 9;
    case 6: return 2;
    default: return std::nullopt;
  }
}

// A market named US with code XYZ gives "US_XYZ"; the market prefix keeps equal codes on two
// exchanges apart. Other tickers fall back to their text instead of throwing.
std::string futu_contract_unique_id(const Ticker& ticker) {
  if (const FutuSecurity* security = ticker.if_futu_security()) {
    return std::string(futu_market_name(security->market)) + '_' + security->code;
  }
  return ticker.to_string();
}

// The request's dates are not copied, so requests that differ in their window alone yield the same
// series.
CacheSeries futu_series_for_request(const DataRequest& request) {
  CacheSeries series;
  series.symbol_id = futu_contract_unique_id(request.ticker);
  series.symbol_display = request.ticker.to_string();
  series.provider = std::string(kFutuProviderId);
  series.cache_generation = 0;
  series.bar_size = request.bar_size;
  series.use_rth = request.use_rth;
  series.adjust_type = request.adjust_type;
  return series;
}

// Strict on the code, lenient on the market: a payload that names no security matches, a different
// code never does, and a market rejects only when it is recognised and differs.
bool futu_payload_matches_ticker(const JsonValue& payload, const Ticker& ticker) {
  const FutuSecurity* security = ticker.if_futu_security();
  if (security == nullptr) return false;
  const JsonValue* named = json_at(payload, "/data/s2c/security");
  if (named == nullptr) named = json_at(payload, "/data/s_2c/security");
  if (named == nullptr) return true;
  // A missing or non-text code becomes an empty string, which fails against a ticker that has a
  // code.
  const auto code = named->is_object() ? named->find("code") : named->end();
  const std::string own_code = code != named->end() && code->is_string() ? code->get<std::string>() : std::string();
  if (own_code != security->code) return false;
  if (!named->is_object()) return true;
  auto known_number = [](const JsonValue& value) -> std::optional<FutuMarket> {
    // nlohmann's is_number_integer is also true for unsigned values, so these are handled first;
    // the 255 bound keeps a huge value from wrapping in the signed cast.
    if (value.is_number_unsigned()) {
      const auto n = value.get<std::uint64_t>();
      return n <= 255 ? futu_market_of_number(static_cast<std::int64_t>(n)) : std::nullopt;
    }
    if (value.is_number_integer()) return futu_market_of_number(value.get<std::int64_t>());
    return std::nullopt;
  };
  // A recognised market_id decides alone: 11 matches a US ticker whatever "market" says. An
  // unrecognised one, such as 99, is ignored and "market" is consulted.
  if (const auto id = named->find("market_id"); id != named->end()) {
    if (const std::optional<FutuMarket> market = known_number(*id)) return *market == security->market;
  }
  const auto market = named->find("market");
  if (market == named->end()) return true;
  if (market->is_string()) {
    const std::optional<FutuMarket> by_name = futu_market_of_name(market->get_ref<const std::string&>());
    return !by_name || *by_name == security->market;
  }
  // This is where 21 and 22 tell apart a Shanghai and a Shenzhen security with the same code.
  const std::optional<FutuMarket> by_number = known_number(*market);
  return !by_number || *by_number == security->market;
}

FutuKlPlan plan_futu_kl_request(const DataRequest& request, UtcDateTime fetch_start) {
  FutuKlPlan plan;
  // Must come before futu_kl_type, which would throw for these sizes. A negative req_num carries
  // the minutes to compose: a 3-minute bar is sent as type 1 with req_num -3.
  if (const std::optional<std::int32_t> minutes = composed_minutes(request.bar_size)) {
    plan.kl_type = 1;
    plan.req_num = -*minutes;
  } else {
    plan.kl_type = futu_kl_type(request.bar_size);
    const std::optional<std::int32_t> per_day = klines_per_day(plan.kl_type);
    if (!per_day) {
      plan.req_num = kMaxKlines;
    } else {
      // Whole days are counted, and at least one, so a window under a day or a reversed one still
      // asks for a day's worth. At 5 minutes, 36 hours gives 1 * 200 = 200 and 30 days gives 6000,
      // cut to 5000. The product stays in 64 bits until the cap makes the narrowing lossless.
      const std::int64_t days =
          std::chrono::duration_cast<date::days>(request.end_date - fetch_start).count();  // toward zero
      const std::int64_t wanted = std::max<std::int64_t>(days, 1) * *per_day;
      plan.req_num = static_cast<std::int32_t>(std::min<std::int64_t>(wanted, kMaxKlines));
    }
  }
  // Any adjustment other than None is sent as 1.
  plan.rehab_type = request.adjust_type == AdjustType::None ? 0 : 1;
  plan.begin_time = utc_date_text(fetch_start);
  // The text holds no time of day, so a day is added to cover the end day in full: an end at 14:00
  // on the 5th is sent as the 6th.
  plan.end_time = utc_date_text(request.end_date + date::days(1));
  return plan;
}

// ---- tables

flatbuffers::Offset<futu_cmd::SecurityArg> build_futu_security(flatbuffers::FlatBufferBuilder& builder,
                                                                std::uint8_t market, std::string_view code) {
  // The size is passed explicitly because a string_view need not be null-terminated.
  const auto text = builder.CreateString(code.data(), code.size());
  return futu_cmd::CreateSecurityArg(builder, static_cast<futu_cmd::QotMarket>(market), text);
}

flatbuffers::Offset<futu_cmd::TrdHeaderArg> build_futu_header(flatbuffers::FlatBufferBuilder& builder,
                                                               const FutuTradeConfig& config) {
  return futu_cmd::CreateTrdHeaderArg(builder, config.trd_env, config.acc_id, config.trd_market);
}

flatbuffers::Offset<futu_cmd::TrdFilterConditionsArg> build_empty_futu_filter(flatbuffers::FlatBufferBuilder& builder) {
  // Finishing with nothing added gives a table that is present but empty, so the request still
  // carries a filter.
  futu_cmd::TrdFilterConditionsArgBuilder filter(builder);
  return filter.Finish();
}

// ---- builders

FutuCommand build_futu_plain_command(FutuCmdType type, std::int32_t req_id) {
  flatbuffers::FlatBufferBuilder builder(64);
  // The empty callable leaves the root with its type and req_id alone.
  return finish_futu_command(builder, type, req_id, [](futu_cmd::CommandBuilder&) {});
}

FutuCommand build_get_global_state_command(std::int32_t req_id) {
  return build_futu_plain_command(FutuCmdType::GetGlobalState, req_id);
}

FutuCommand build_futu_get_acc_list_command(std::int32_t req_id) {
  return build_futu_plain_command(FutuCmdType::GetAccList, req_id);
}

FutuCommand build_get_kl_command(std::int32_t req_id, std::uint8_t market, std::string_view code,
                                 std::uint8_t kl_type, std::uint8_t rehab_type, std::int32_t req_num,
                                 std::string_view begin_time, std::string_view end_time) {
  // req_num goes out unchanged, so the negative composed-minute form of a plan passes through.
  flatbuffers::FlatBufferBuilder builder(256);
  const auto security = build_futu_security(builder, market, code);
  const auto begin = builder.CreateString(begin_time.data(), begin_time.size());
  const auto end = builder.CreateString(end_time.data(), end_time.size());
  const auto kl = futu_cmd::CreateGetKLArg(builder, security, static_cast<futu_cmd::KLType>(kl_type),
                                           static_cast<futu_cmd::RehabType>(rehab_type), req_num, begin, end);
  return finish_futu_command(builder, FutuCmdType::GetKL, req_id,
                             [&](futu_cmd::CommandBuilder& root) { root.add_get_kl(kl); });
}

FutuCommand build_get_ticker_command(std::int32_t req_id, std::uint8_t market, std::string_view code,
                                     std::uint32_t max_ret_num) {
  // Checked before anything is built; the upper limit also makes the later cast to a signed
  // integer lossless.
  if (max_ret_num < 1 || max_ret_num > 1000) {
    throw InterpreterError::runtime("Futu GetTicker max_ret_num must be in [1, 1000], got " +
                                    std::to_string(max_ret_num));
  }
  flatbuffers::FlatBufferBuilder builder(128);
  const auto security = build_futu_security(builder, market, code);
  const auto ticker = futu_cmd::CreateGetTickerArg(builder, security, static_cast<std::int32_t>(max_ret_num));
  return finish_futu_command(builder, FutuCmdType::GetTicker, req_id,
                             [&](futu_cmd::CommandBuilder& root) { root.add_get_ticker(ticker); });
}

FutuCommand build_sub_quote_command(std::int32_t req_id, FutuCmdType type, std::uint8_t market,
                                    std::string_view code, std::uint8_t sub_type) {
  flatbuffers::FlatBufferBuilder builder(128);
  const auto security = build_futu_security(builder, market, code);
  // The argument takes lists, so the single security and single sub type each become a vector of
  // one. The command type is the caller's choice and is not checked here.
  const auto securities = builder.CreateVector(&security, 1);
  const auto sub_types = builder.CreateVector(&sub_type, 1);
  const auto sub = futu_cmd::CreateSubQuoteArg(builder, securities, sub_types);
  return finish_futu_command(builder, type, req_id, [&](futu_cmd::CommandBuilder& root) { root.add_sub_quote(sub); });
}

FutuCommand build_futu_security_snapshot_command(std::int32_t req_id, std::uint8_t market, std::string_view code) {
  flatbuffers::FlatBufferBuilder builder(128);
  const auto security = build_futu_security(builder, market, code);
  const auto securities = builder.CreateVector(&security, 1);
  // The vector sits directly on the root, with no argument table around it.
  return finish_futu_command(builder, FutuCmdType::GetSecuritySnapshot, req_id,
                             [&](futu_cmd::CommandBuilder& root) { root.add_securities(securities); });
}

FutuCommand build_futu_get_funds_command(std::int32_t req_id, const FutuTradeConfig& config) {
  flatbuffers::FlatBufferBuilder builder(128);
  const auto header = build_futu_header(builder, config);
  // The currency follows from the account's trade market; one that futu_funds_currency does not
  // know is sent as 0.
  const auto funds = futu_cmd::CreateGetFundsArg(builder, header, true, futu_funds_currency(config.trd_market));
  return finish_futu_command(builder, FutuCmdType::GetFunds, req_id,
                             [&](futu_cmd::CommandBuilder& root) { root.add_get_funds(funds); });
}

FutuCommand build_futu_position_list_command(std::int32_t req_id, const FutuTradeConfig& config) {
  return account_list_command(FutuCmdType::GetPositionList, req_id, config, [](auto& builder, auto header, auto filter) {
    const auto table = futu_cmd::CreateGetPositionListArg(builder, header, filter, 1e308, 1e308, true);
    // Captured by value, because the local offset is gone by the time finish_futu_command calls
    // this.
    return [table](futu_cmd::CommandBuilder& root) { root.add_get_position_list(table); };
  });
}

FutuCommand build_futu_order_list_command(std::int32_t req_id, const FutuTradeConfig& config) {
  return account_list_command(FutuCmdType::GetOrderList, req_id, config, [](auto& builder, auto header, auto filter) {
    const auto table = futu_cmd::CreateGetOrderListArg(builder, header, filter, 0, true);
    return [table](futu_cmd::CommandBuilder& root) { root.add_get_order_list(table); };
  });
}

FutuCommand build_futu_order_fill_list_command(std::int32_t req_id, const FutuTradeConfig& config) {
  return account_list_command(FutuCmdType::GetOrderFillList, req_id, config,
                              [](auto& builder, auto header, auto filter) {
                                const auto table = futu_cmd::CreateGetOrderFillListArg(builder, header, filter, true);
                                return [table](futu_cmd::CommandBuilder& root) { root.add_get_order_fill_list(table); };
                              });
}

FutuCommand build_futu_unlock_trade_command(std::int32_t req_id, std::string_view pwd_md5) {
  flatbuffers::FlatBufferBuilder builder(128);
  // The digest is expected ready-made; nothing is hashed here.
  const auto digest = builder.CreateString(pwd_md5.data(), pwd_md5.size());
  const auto unlock = futu_cmd::CreateUnlockTradeArg(builder, true, digest, 1);
  return finish_futu_command(builder, FutuCmdType::UnlockTrade, req_id,
                             [&](futu_cmd::CommandBuilder& root) { root.add_unlock_trade(unlock); });
}

// ---- reading back

bool verify_futu_command(const FutuCommand& bytes) {
  // Limits nesting to 64 levels and the count to 1000000 tables, and checks alignment, so a
  // truncated or malformed buffer gives false.
  flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 64, 1000000,
                                 true);
  return futu_cmd::VerifyCommandBuffer(verifier);
}

std::optional<FutuCommandIds> futu_command_ids(const FutuCommand& bytes) {
  // GetCommand follows offsets in the bytes without checking them, so verification has to come
  // first.
  if (!verify_futu_command(bytes)) return std::nullopt;
  const futu_cmd::Command* command = futu_cmd::GetCommand(bytes.data());
  return FutuCommandIds{static_cast<std::uint8_t>(command->type_()), command->req_id()};
}

}  // namespace zir

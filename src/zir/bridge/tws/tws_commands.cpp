/*
 * Turns live-trading requests into FlatBuffers bytes for the TWS bridge and reads such bytes back.
 * A typical builder makes its strings first, then the argument tables that point at them, then a
 * root Command, and finish_tws_command copies the finished bytes out. That order is forced by
 * FlatBuffers, which cannot create a string or table while another table is open. Contracts go
 * through live_contract_arg, so market data, order and margin commands describe an instrument the
 * same way. Going the other way, tws_command_ids verifies a command before reading its ids, and
 * tws_contract_json renders the contract table as JSON.
 */
#include "zir/bridge/tws/tws_commands.h"

#include <nlohmann/json.hpp>

#include "zir/bridge/text_frames.h"
#include "zir/bridge/tws/tws_command_tables.h"
#include "zir/bridge/tws/tws_contract.h"
#include "zir/bridge/tws/tws_replies.h"
#include "zir/error/interpreter_error.h"
#include "zir/market/request_ids.h"

namespace zir {

// Creates its strings in the caller's builder, so it must run while no table is open there. The
// returned offset means something only inside that same builder.
flatbuffers::Offset<ibcmd::ContractArg> live_contract_arg(flatbuffers::FlatBufferBuilder& builder,
                                                         const Ticker& ticker) {
  const ContractFields fields = contract_fields(ticker);
  // A missing text becomes a null offset, which the generated Create function leaves out of the
  // table. The reader can then tell an absent field from an empty string.
  auto optional_string = [&](const std::optional<std::string>& text) {
    return text ? builder.CreateString(*text) : flatbuffers::Offset<flatbuffers::String>();
  };
  const auto symbol = builder.CreateString(fields.symbol);
  const auto currency = builder.CreateString(fields.currency);
  const auto exchange = builder.CreateString(fields.exchange);
  const auto primary = optional_string(fields.primary_exchange);
  const auto trading_class = optional_string(fields.trading_class);
  const auto month = optional_string(fields.last_trade_date_or_contract_month);
  const auto multiplier = optional_string(fields.multiplier);
  // The cast keeps the number, so the values of fields.sec_type must stay equal to those of
  // ibcmd::SecType. The 0.0 and 0 before the multiplier are the strike and the right: no strike is
  // given and the right is left out.
  return ibcmd::CreateContractArg(builder, fields.conid, symbol, static_cast<ibcmd::SecType>(fields.sec_type),
                                  currency, exchange, primary, trading_class, month, 0.0, 0, multiplier);
}

// The root must come from this builder, and nothing more may be added to it after Finish. The
// bytes are copied because GetBufferPointer points into memory the builder frees when it goes out
// of scope in the caller.
TwsCommand finish_tws_command(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<ibcmd::Command> root) {
  builder.Finish(root);
  const auto* data = reinterpret_cast<const std::byte*>(builder.GetBufferPointer());
  return TwsCommand(data, data + builder.GetSize());
}

// Serves the commands that need no argument table. The enum is converted by number, so TwsCmdType
// and ibcmd::CmdType must keep the same values. The 64 is only a starting capacity, as the builder
// grows when needed.
TwsCommand build_plain_command(TwsCmdType type, std::int32_t req_id, std::int64_t order_id) {
  flatbuffers::FlatBufferBuilder builder(64);
  return finish_tws_command(builder,
                            ibcmd::CreateCommand(builder, static_cast<ibcmd::CmdType>(type), req_id, order_id));
}

TwsCommand build_req_current_time_command() { return build_plain_command(TwsCmdType::ReqCurrentTime); }

TwsCommand build_req_accounts_command() { return build_plain_command(TwsCmdType::ReqAccounts); }

TwsCommand build_historical_bars_msg(const DataRequest& request, const TwsHistoricalChunk& chunk,
                                     std::int32_t req_id) {
  // Checked ahead of live_contract_arg so that a ticker without an IB contract fails with this
  // message and not with the live feed's one.
  if (request.ticker.if_ib_contract() == nullptr) throw InterpreterError::runtime("Invalid ticker type");
  flatbuffers::FlatBufferBuilder builder(512);
  const auto contract = live_contract_arg(builder, request.ticker);
  const auto end = builder.CreateString(format_tws_historical_end(chunk.end));
  const auto duration = builder.CreateString(chunk.step.duration_text());
  const auto bar_size = builder.CreateString(request.bar_size.to_string());
  // Only SplitAndDividend asks TWS for its adjusted series; every other adjust type is requested
  // as TRADES.
  const auto what = builder.CreateString(request.adjust_type == AdjustType::SplitAndDividend ? "ADJUSTED_LAST" : "TRADES");
  const auto bars = ibcmd::CreateHistoricalBarsArg(builder, end, duration, bar_size, what, request.use_rth, 1, false);
  // The arguments are positional, so the zeros hold the places before and between contract and
  // bars. A zero in an offset's place leaves that table out of the command.
  return finish_tws_command(builder, ibcmd::CreateCommand(builder, ibcmd::CmdType::ReqHistoricalBars, req_id, 0, 0, 0,
                                                          contract, 0, bars));
}

TwsCommand build_realtime_bars_command(const Ticker& ticker, std::int32_t req_id, bool use_rth) {
  flatbuffers::FlatBufferBuilder builder(256);
  const auto contract = live_contract_arg(builder, ticker);
  const auto what = builder.CreateString("TRADES");
  const auto bars = ibcmd::CreateRealTimeBarsArg(builder, 5, what, use_rth);
  return finish_tws_command(builder, ibcmd::CreateCommand(builder, ibcmd::CmdType::ReqRealTimeBars, req_id, 0, 0, 0,
                                                          contract, 0, 0, bars));
}

TwsCommand build_tick_by_tick_command(const Ticker& ticker, std::int32_t req_id) {
  flatbuffers::FlatBufferBuilder builder(256);
  const auto contract = live_contract_arg(builder, ticker);
  const auto tick_type = builder.CreateString("Last");
  const auto ticks = ibcmd::CreateTickByTickArg(builder, tick_type, 0, false);
  return finish_tws_command(builder, ibcmd::CreateCommand(builder, ibcmd::CmdType::ReqTickByTickData, req_id, 0, 0,
                                                          0, contract, 0, 0, 0, ticks));
}

namespace {

// The trimmed text, or nothing when it is absent or blank.
std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  // Blank counts as absent, so callers have one case to handle: " DAY " gives "DAY" and "   "
  // gives nothing. The trimmed view points into the input, hence the copy on return.
  if (!text) return std::nullopt;
  const std::string_view trimmed = bridge::trim_unicode_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// MarketOnOpen shares "MKT" with Market because the type text alone does not express the opening;
// place_order_command_with_id adds the time in force "OPG" to tell them apart. Changing one of the
// two places needs the other changed as well.
const char* tws_order_type_text(BrokerOrderType type) {
  switch (type) {
    case BrokerOrderType::Market:
    case BrokerOrderType::MarketOnOpen: return "MKT";
    case BrokerOrderType::MarketOnClose: return "MOC";
    case BrokerOrderType::Limit: return "LMT";
    case BrokerOrderType::Stop: return "STP";
    case BrokerOrderType::StopLimit: return "STP LMT";
    case BrokerOrderType::Trailing: return "TRAIL";
    case BrokerOrderType::TrailingLimit: return "TRAIL LIMIT";
  }
  // Reached only by a value without a case above. A new order type needs its own case, or it would
  // be sent as a market order.
  return "MKT";
}

flatbuffers::Offset<flatbuffers::String> optional_string(flatbuffers::FlatBufferBuilder& builder,
                                                         const std::optional<std::string>& text) {
  return text ? builder.CreateString(*text) : flatbuffers::Offset<flatbuffers::String>();
}

}  // namespace

// Refuses first, then converts: the live switches, the request's own validation and the contract
// all throw before any request id is drawn. The drawn id is not returned separately;
// tws_command_ids recovers it from the bytes, and correlated_order_id needs it to match the reply.
TwsCommand place_order_command_with_id(const OrderRequest& request, std::optional<std::int64_t> order_id) {
  // Both settings are required, so neither Live mode nor allow_live alone lets an order through.
  if (request.execution_mode != ExecutionMode::Live || !request.allow_live) {
    throw InterpreterError::runtime("broker order placement is disabled unless execution_mode=Live and allow_live=true");
  }
  request.validate_for_broker();
  flatbuffers::FlatBufferBuilder builder(512);
  const auto contract = live_contract_arg(builder, request.ticker);

  // The command knows two actions here, so a Short goes out as "SELL" just like a Sell.
  const bool sells = request.side == BrokerSide::Sell || request.side == BrokerSide::Short;
  // For MarketOnOpen the "OPG" replaces whatever time_in_force the request holds. For other types
  // a blank time in force is left out of the order.
  const std::optional<std::string> tif = request.order_type == BrokerOrderType::MarketOnOpen
                                             ? std::optional<std::string>("OPG")
                                             : trimmed_text(request.time_in_force);
  std::int64_t parent_id = 0;
  if (const std::optional<std::string> parent = trimmed_text(request.parent_ref)) {
    // Text that does not parse and negative numbers both end as 0, the value also used without a
    // parent: "42" gives 42, "-5" gives 0.
    parent_id = std::max<std::int64_t>(parse_decimal_i64(*parent).value_or(0), 0);
  }
  const double stop = request.stop_price.value_or(0.0);
  double aux_price = stop;
  double trailing_percent = 0;
  double trail_stop_price = 0;
  const bool trailing =
      request.order_type == BrokerOrderType::Trailing || request.order_type == BrokerOrderType::TrailingLimit;
  // An amount trail takes over aux_price, which otherwise carries the stop price, so the stop is
  // kept in trail_stop_price. With a stop of 95 and an amount of 2 the order has aux_price 2 and
  // trail_stop_price 95. A Percent trail puts its value in trailing_percent.
  if (trailing && request.trail) {
    trail_stop_price = stop;
    if (request.trail->kind == TrailKind::Percent) {
      trailing_percent = request.trail->value;
    } else {
      aux_price = request.trail->value;
    }
  }
  const auto action = builder.CreateString(sells ? "SELL" : "BUY");
  const auto order_type = builder.CreateString(tws_order_type_text(request.order_type));
  const auto tif_text = optional_string(builder, tif);
  const auto account = optional_string(builder, trimmed_text(request.account));
  const auto order_ref = builder.CreateString(request.order_tag());
  const auto oca_group = optional_string(builder, trimmed_text(request.oca_group));
  // Must be complete before the CommandBuilder below opens the root table. Missing limit price and
  // oca_type are passed as zero, missing texts as null offsets.
  const auto order = ibcmd::CreateOrderArg(builder, action, order_type, request.qty, request.limit_price.value_or(0.0),
                                           aux_price, tif_text, request.outside_rth, request.transmit, account,
                                           order_ref, parent_id, oca_group, request.oca_type.value_or(0),
                                           trailing_percent, trail_stop_price);
  // Drawn last: a refused request takes no id.
  const std::int32_t req_id = next_live_req_id();
  ibcmd::CommandBuilder command(builder);
  command.add_type(ibcmd::CmdType::PlaceOrder);
  command.add_req_id(req_id);
  // Without an id from the caller the field is 0, which cannot be mistaken for a real order:
  // correlated_order_id accepts only ids of at least 1.
  command.add_order_id(order_id.value_or(0));
  command.add_contract(contract);
  command.add_order(order);
  return finish_tws_command(builder, command.Finish());
}

TwsCommand build_cancel_order_command(std::int64_t order_id, std::int32_t req_id) {
  flatbuffers::FlatBufferBuilder builder(128);
  // The table gets no values of its own; the order to cancel is named by the command's order_id.
  const auto cancel = ibcmd::CreateCancelOrderArg(builder);
  ibcmd::CommandBuilder command(builder);
  command.add_type(ibcmd::CmdType::CancelOrder);
  command.add_req_id(req_id);
  command.add_order_id(order_id);
  command.add_cancel_order(cancel);
  return finish_tws_command(builder, command.Finish());
}

TwsCommand open_orders_command() { return build_plain_command(TwsCmdType::ReqOpenOrders); }

TwsCommand completed_orders_command() {
  flatbuffers::FlatBufferBuilder builder(64);
  const auto completed = ibcmd::CreateCompletedOrdersArg(builder, false);
  ibcmd::CommandBuilder command(builder);
  command.add_type(ibcmd::CmdType::ReqCompletedOrders);
  command.add_completed_orders(completed);
  return finish_tws_command(builder, command.Finish());
}

TwsCommand executions_command(const std::optional<std::string>& account, std::int32_t req_id) {
  flatbuffers::FlatBufferBuilder builder(128);
  const auto code = optional_string(builder, trimmed_text(account));
  ibcmd::ExecutionFilterArgBuilder filter_builder(builder);
  // A missing or blank account leaves the code out, yet the filter table itself is still sent, so
  // the command has the same shape either way.
  if (!code.IsNull()) filter_builder.add_acct_code(code);
  const auto filter = filter_builder.Finish();
  ibcmd::CommandBuilder command(builder);
  command.add_type(ibcmd::CmdType::ReqExecutions);
  command.add_req_id(req_id);
  command.add_exec_filter(filter);
  return finish_tws_command(builder, command.Finish());
}

// The account is written exactly as given, without the trimming that executions_command applies.
TwsCommand build_sub_account_updates_command(const std::string& account) {
  flatbuffers::FlatBufferBuilder builder(128);
  const auto code = builder.CreateString(account);
  ibcmd::CommandBuilder command(builder);
  command.add_type(ibcmd::CmdType::SubAccountUpdates);
  command.add_account_code(code);
  return finish_tws_command(builder, command.Finish());
}

// No request id is set, as the replies carry none. The caller has to match a reply by its content,
// which is what contract_details_for does.
TwsCommand build_contract_details_command(const Ticker& ticker) {
  flatbuffers::FlatBufferBuilder builder(256);
  const auto contract = live_contract_arg(builder, ticker);
  ibcmd::CommandBuilder command(builder);
  command.add_type(ibcmd::CmdType::ReqContractDetails);
  command.add_contract(contract);
  return finish_tws_command(builder, command.Finish());
}

TwsCommand futures_margin_command(const Ticker& ticker, const std::string& account, const std::string& side,
                                  std::int32_t req_id) {
  flatbuffers::FlatBufferBuilder builder(256);
  const auto contract = live_contract_arg(builder, ticker);
  // Both strings are created while the arguments are evaluated, before the preview table opens.
  // C++ leaves their order open, so the byte layout may differ between compilers while the content
  // stays the same.
  const auto preview = ibcmd::CreateFuturesMarginPreviewArg(builder, builder.CreateString(side),
                                                            builder.CreateString(account));
  ibcmd::CommandBuilder command(builder);
  command.add_type(ibcmd::CmdType::ReqFuturesMarginPreview);
  command.add_req_id(req_id);
  command.add_contract(contract);
  command.add_futures_margin_preview(preview);
  return finish_tws_command(builder, command.Finish());
}

TwsCommand build_historical_ticks_msg(const Ticker& ticker, UtcDateTime page_start, std::int32_t req_id,
                                      bool use_rth) {
  flatbuffers::FlatBufferBuilder builder(256);
  const auto contract = live_contract_arg(builder, ticker);
  // Despite its name the formatter serves for a start time here. Only the start is set, so the
  // page runs forward from page_start.
  const auto start = builder.CreateString(format_tws_historical_end(page_start));
  const auto what = builder.CreateString("TRADES");
  ibcmd::HistoricalTicksArgBuilder ticks_builder(builder);
  ticks_builder.add_start_date_time(start);
  ticks_builder.add_what_to_show(what);
  ticks_builder.add_use_rth(use_rth);
  const auto ticks = ticks_builder.Finish();
  ibcmd::CommandBuilder command(builder);
  command.add_type(ibcmd::CmdType::ReqHistoricalTicks);
  command.add_req_id(req_id);
  command.add_contract(contract);
  command.add_historical_ticks(ticks);
  return finish_tws_command(builder, command.Finish());
}

TwsCommand build_execution_probe_bars_msg(const Ticker& ticker, UtcDateTime start, UtcDateTime end,
                                          std::int32_t req_id, bool use_rth, const std::string& what_to_show) {
  flatbuffers::FlatBufferBuilder builder(256);
  const auto contract = live_contract_arg(builder, ticker);
  const std::int64_t seconds =
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(end - start).count(), 1);
  const auto end_text = builder.CreateString(format_tws_historical_end(end));
  const auto duration = builder.CreateString(std::to_string(seconds) + " S");
  const auto bar_size = builder.CreateString("1 min");
  const auto what = builder.CreateString(what_to_show);
  const auto bars = ibcmd::CreateHistoricalBarsArg(builder, end_text, duration, bar_size, what, use_rth, 1, false);
  ibcmd::CommandBuilder command(builder);
  command.add_type(ibcmd::CmdType::ReqHistoricalBars);
  command.add_req_id(req_id);
  command.add_contract(contract);
  command.add_historical_bars(bars);
  return finish_tws_command(builder, command.Finish());
}

bool verify_tws_command(const TwsCommand& bytes) {
  // The limits are a nesting depth of 64 and 1000000 tables, with alignment checked as well. Empty
  // input fails the verification.
  flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 64, 1000000,
                                 true);
  return ibcmd::VerifyCommandBuffer(verifier);
}

std::optional<TwsCommandIds> tws_command_ids(const TwsCommand& bytes) {
  // Must come before any accessor: generated accessors follow the offsets in the buffer without
  // bounds checks, so damaged bytes could lead to reads outside it.
  if (!verify_tws_command(bytes)) return std::nullopt;
  const ibcmd::Command* command = ibcmd::GetCommand(bytes.data());
  return TwsCommandIds{static_cast<std::int8_t>(command->type()), command->req_id(), command->order_id()};
}

// Builds the same table the commands carry and reads that back, so the JSON shows what is really
// encoded and not what the ticker holds.
std::string tws_contract_json(const Ticker& ticker) {
  flatbuffers::FlatBufferBuilder builder(256);
  builder.Finish(live_contract_arg(builder, ticker));
  const auto* table = flatbuffers::GetRoot<ibcmd::ContractArg>(builder.GetBufferPointer());
  // Presence is asked of the table itself (generated tables hide it).
  const auto* raw = reinterpret_cast<const flatbuffers::Table*>(table);
  // The ordered variant keeps insertion order, so the sequence of statements below fixes the order
  // of the keys.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // A field missing from the table gets no key at all, neither null nor an empty text.
  auto text = [&](const char* key, flatbuffers::voffset_t field, const flatbuffers::String* value) {
    if (raw->CheckField(field) && value != nullptr) out[key] = value->str();
  };
  // FlatBuffers by default does not store a scalar equal to its schema default, so such a value
  // counts as not present and its key is left out. The same holds for sec_type and strike.
  if (raw->CheckField(ibcmd::ContractArg::VT_CONID)) out["conid"] = table->conid();
  text("symbol", ibcmd::ContractArg::VT_SYMBOL, table->symbol());
  if (raw->CheckField(ibcmd::ContractArg::VT_SEC_TYPE)) out["sec_type"] = ibcmd::EnumNameSecType(table->sec_type());
  text("currency", ibcmd::ContractArg::VT_CURRENCY, table->currency());
  text("exchange", ibcmd::ContractArg::VT_EXCHANGE, table->exchange());
  text("primary_exchange", ibcmd::ContractArg::VT_PRIMARY_EXCHANGE, table->primary_exchange());
  text("trading_class", ibcmd::ContractArg::VT_TRADING_CLASS, table->trading_class());
  text("last_trade_date_or_contract_month", ibcmd::ContractArg::VT_LAST_TRADE_DATE_OR_CONTRACT_MONTH,
       table->last_trade_date_or_contract_month());
  if (raw->CheckField(ibcmd::ContractArg::VT_STRIKE)) out["strike"] = table->strike();
  text("right", ibcmd::ContractArg::VT_RIGHT, table->right());
  text("multiplier", ibcmd::ContractArg::VT_MULTIPLIER, table->multiplier());
  // The strings were copied into the JSON value, so the result does not depend on the builder.
  // dump() throws when a text is not valid UTF-8.
  return out.dump();
}

}  // namespace zir

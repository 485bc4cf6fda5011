#include "zir/bridge/tws/tws_commands.h"

#include <nlohmann/json.hpp>

#include "zir/bridge/tws/tws_command_tables.h"
#include "zir/bridge/tws/tws_contract.h"
#include "zir/error/interpreter_error.h"

namespace zir {

flatbuffers::Offset<ibcmd::ContractArg> live_contract_arg(flatbuffers::FlatBufferBuilder& builder,
                                                         const Ticker& ticker) {
  const ContractFields fields = contract_fields(ticker);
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
  return ibcmd::CreateContractArg(builder, fields.conid, symbol, static_cast<ibcmd::SecType>(fields.sec_type),
                                  currency, exchange, primary, trading_class, month, 0.0, 0, multiplier);
}

TwsCommand finish_tws_command(flatbuffers::FlatBufferBuilder& builder, flatbuffers::Offset<ibcmd::Command> root) {
  builder.Finish(root);
  const auto* data = reinterpret_cast<const std::byte*>(builder.GetBufferPointer());
  return TwsCommand(data, data + builder.GetSize());
}

TwsCommand build_plain_command(TwsCmdType type, std::int32_t req_id, std::int64_t order_id) {
  flatbuffers::FlatBufferBuilder builder(64);
  return finish_tws_command(builder,
                            ibcmd::CreateCommand(builder, static_cast<ibcmd::CmdType>(type), req_id, order_id));
}

TwsCommand build_req_current_time_command() { return build_plain_command(TwsCmdType::ReqCurrentTime); }

TwsCommand build_req_accounts_command() { return build_plain_command(TwsCmdType::ReqAccounts); }

TwsCommand build_historical_bars_msg(const DataRequest& request, const TwsHistoricalChunk& chunk,
                                     std::int32_t req_id) {
  if (request.ticker.if_ib_contract() == nullptr) throw InterpreterError::runtime("Invalid ticker type");
  flatbuffers::FlatBufferBuilder builder(512);
  const auto contract = live_contract_arg(builder, request.ticker);
  const auto end = builder.CreateString(format_tws_historical_end(chunk.end));
  const auto duration = builder.CreateString(chunk.step.duration_text());
  const auto bar_size = builder.CreateString(request.bar_size.to_string());
  const auto what = builder.CreateString(request.adjust_type == AdjustType::SplitAndDividend ? "ADJUSTED_LAST" : "TRADES");
  const auto bars = ibcmd::CreateHistoricalBarsArg(builder, end, duration, bar_size, what, request.use_rth, 1, false);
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

bool verify_tws_command(const TwsCommand& bytes) {
  flatbuffers::Verifier verifier(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 64, 1000000,
                                 true);
  return ibcmd::VerifyCommandBuffer(verifier);
}

std::optional<TwsCommandIds> tws_command_ids(const TwsCommand& bytes) {
  if (!verify_tws_command(bytes)) return std::nullopt;
  const ibcmd::Command* command = ibcmd::GetCommand(bytes.data());
  return TwsCommandIds{static_cast<std::int8_t>(command->type()), command->req_id(), command->order_id()};
}

std::string tws_contract_json(const Ticker& ticker) {
  flatbuffers::FlatBufferBuilder builder(256);
  builder.Finish(live_contract_arg(builder, ticker));
  const auto* table = flatbuffers::GetRoot<ibcmd::ContractArg>(builder.GetBufferPointer());
  // Presence is asked of the table itself (generated tables hide it).
  const auto* raw = reinterpret_cast<const flatbuffers::Table*>(table);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto text = [&](const char* key, flatbuffers::voffset_t field, const flatbuffers::String* value) {
    if (raw->CheckField(field) && value != nullptr) out[key] = value->str();
  };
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
  return out.dump();
}

}  // namespace zir

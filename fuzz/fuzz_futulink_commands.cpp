// libFuzzer target for what futulink reads from outside: a request on its
// command socket as the intake judges it (one or two frames: the launch
// token's and the command's) and, for a command it accepts, every reader
// accessor, conversion and log text the command loop runs over it; and a
// JSON value as publish_json writes it (the one-pass naming writer must
// give the text of the in-place naming and the plain writer) with the
// k-line bars the GetKl composition reads out of it; a screening page as
// OpenD might send it, through the pages of a screen; and the broker's
// replies the order work reads: a Trd_PlaceOrder answer's order identity,
// and a Trd_GetOrderList answer bound to a tracked bracket as the
// rehydration binds it. Any bytes must end in an answer, never a crash or a
// sanitizer report.
//
// Input: byte 0 chooses. 'J': the rest is JSON text. 'P': bytes 1 and 2
// are the screen's num (little-endian, 1 to 1000 kept), 3 to 6 its begin,
// the rest a Qot_StockFilter S2c body that every page answers with. 'O':
// the rest is the body of a Trd_PlaceOrder reply, 'L' of a Trd_GetOrderList
// reply (also searched by remark as the timed-order reconciliation does). Otherwise bit 0 set:
// byte 1 is the token frame's length, that many bytes the token frame, the
// rest the command frame; bit 0 clear: the rest is the command frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/bridge_intake/command_intake.h"
#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "futu_opend/proto/trd_get_order_list.pb.h"
#include "futu_opend/wire_decode.h"
#include "futulink/bracket/registry.h"
#include "futulink/cmd/details.h"
#include "futulink/cmd/kline.h"
#include "futulink/cmd/order_request.h"
#include "futulink/cmd/quote_queries.h"
#include "futulink/cmd/reference_queries.h"
#include "futulink/cmd/stock_filter.h"
#include "futulink/cmd/trade_args.h"
#include "futulink/command_convert.h"
#include "futulink/command_reader.h"
#include "futulink/enum_names.h"
#include "futulink/push/push_hooks.h"

namespace {

using quenlor::codec::JsonValue;

const std::string kToken(64, 't');

const quenlor::bridge_intake::CommandRules& rules() {
  static const quenlor::bridge_intake::CommandRules r{
      .verifies = [](std::string_view bytes) { return futulink::verify_command(bytes); },
      .moves_money = [](std::string_view bytes) { return futulink::command_moves_money(bytes); }};
  return r;
}

template <class Arg>
void header(const Arg* arg, std::string_view field) {
  if (arg == nullptr) return;
  if (!futulink::require_trd_header(*arg, field)) {
    const futu_cmd::TrdHeaderArg& h = *arg->header();
    (void)futulink::trd_env(h.trd_env());
    (void)futulink::trd_market(h.trd_market());
  }
  auto converted = futulink::cmd::trd_header_of(*arg, field);
  if (converted && (!futulink::cmd::accepted_trd_market(converted.value().trd_market()) ||
                    converted.value().acc_id() == 0)) {
    std::abort();
  }
}

template <class Arg>
void filter(const Arg* arg) {
  if (arg == nullptr) return;
  const auto conditions = futulink::cmd::pb_trd_filter_from_fb(arg->filter());
  if (conditions.has_value() != (arg->filter() != nullptr)) std::abort();
  if (conditions && conditions->has_begin_time() && conditions->begin_time().empty()) std::abort();
}

// An order read from a command and its request: the order's own texts are
// trimmed and never blank.
void order(const futu_cmd::PlaceOrderArg* arg) {
  if (arg == nullptr) return;
  auto spec = futulink::cmd::place_order_spec_from_fb(*arg);
  if (!spec) return;
  const futulink::FutuOrderSpec& s = spec.value();
  if (s.code.empty() || !s.sec_market || *s.sec_market == 0 || !s.time_in_force) std::abort();
  if (s.remark && s.remark->empty()) std::abort();
  const auto request = futulink::cmd::place_order_request(s, s.qty, {});
  if (request.c2s().code() != s.code) std::abort();
}

void read_command(std::string_view verified) {
  const futu_cmd::Command& command = futulink::command_root(verified);
  const futu_cmd::CmdType type = futulink::command_type(command);
  if (static_cast<unsigned>(type) > 32) std::abort();
  (void)futulink::cmd_type_name(type);
  (void)futulink::reply_type_name(type);
  (void)futulink::moves_money(type);
  (void)futulink::cmd::command_details(command);
  (void)futulink::command_security_list(command);
  (void)futulink::pb_security_from_fb(futulink::first_security_arg(command.securities()));
  if (const auto* sub = command.sub_quote()) {
    const auto securities = futulink::pb_security_list_from_fb(sub->securities());
    if (securities) {
      const auto pairs = futulink::registry_pairs_from_securities(*securities);
      if (futulink::securities_from_registry_pairs(pairs).size() != securities->size()) std::abort();
      futulink::SubRegistry registry;
      const auto types = futulink::sub_types_from_fb(sub->sub_types());
      registry.record_sub(pairs, types);
      (void)registry.snapshot();
      registry.record_unsub(pairs, types);
    }
  }
  if (const auto* kl = command.get_kl(); kl != nullptr && futulink::pb_security_from_fb(kl->security())) {
    (void)futulink::cmd::build_history_kl_request(*kl);
  }
  if (const auto* filter = command.stock_filter()) {
    (void)futulink::pb_security_from_fb(filter->plate());
    (void)futulink::qot_market(static_cast<std::uint8_t>(filter->market()));
    namespace f = futulink::pb_filter;
    (void)futulink::convert_all<f::BaseFilter>(filter->base_filter_list(), futulink::pb_base_filter_from_fb);
    (void)futulink::convert_all<f::AccumulateFilter>(filter->accumulate_filter_list(),
                                                     futulink::pb_accumulate_filter_from_fb);
    (void)futulink::convert_all<f::FinancialFilter>(filter->financial_filter_list(),
                                                    futulink::pb_financial_filter_from_fb);
    (void)futulink::convert_all<f::PatternFilter>(filter->pattern_filter_list(), futulink::pb_pattern_filter_from_fb);
    (void)futulink::convert_all<f::CustomIndicatorFilter>(filter->custom_indicator_filter_list(),
                                                          futulink::pb_custom_indicator_filter_from_fb);
  }
  if (const auto* info = command.get_static_info()) {
    (void)futulink::pb_security_list_from_fb(futulink::selected_security_args(info->securities(), command));
  }
  if (const auto* info = command.get_future_info()) {
    (void)futulink::pb_security_list_from_fb(futulink::selected_security_args(info->securities(), command));
  }
  if (const auto* plates = command.get_plate_set()) {
    (void)futulink::plate_set_type(plates->plate_set_type());
    (void)futulink::cmd::build_plate_set_request(*plates);
  }
  if (const auto* plate = command.get_plate_security()) {
    (void)futulink::pb_security_from_fb(plate->plate());
    (void)futulink::cmd::build_plate_security_request(*plate);
  }
  (void)futulink::cmd::build_get_ticker_request(command);
  (void)futulink::cmd::build_get_rt_request(command);
  (void)futulink::cmd::build_security_snapshot_request(futulink::command_security_list(command));
  (void)futulink::cmd::build_future_info_request(command);
  (void)futulink::cmd::build_static_info_request(command);
  if (const auto* filter = command.stock_filter();
      filter != nullptr && filter->num() >= 1 && filter->num() <= futulink::cmd::kMaxStockFilterNum) {
    const futulink::cmd::StockFilterPaging paging(*filter);
    (void)paging.next_request();
  }
  header(command.get_funds(), "get_funds");
  header(command.get_position_list(), "get_position_list");
  header(command.get_order_list(), "get_order_list");
  header(command.get_order_fill_list(), "get_order_fill_list");
  header(command.get_history_order_list(), "get_history_order_list");
  header(command.get_history_order_fill_list(), "get_history_order_fill_list");
  header(command.get_max_trd_qtys(), "get_max_trd_qtys");
  header(command.modify_order(), "modify_order");
  header(command.cancel_order(), "cancel_order");
  header(command.place_order(), "place_order");
  if (const auto* order = command.place_order()) (void)futulink::order_type(order->order_type());
  if (const auto* timed = command.place_timed_bracket()) {
    (void)futulink::session_edge(static_cast<std::uint8_t>(timed->session_edge()));
  }
  if (const auto* cancel = command.cancel_order()) (void)futulink::trd_market(cancel->trd_market());
  filter(command.get_position_list());
  filter(command.get_order_list());
  filter(command.get_order_fill_list());
  filter(command.get_history_order_list());
  filter(command.get_history_order_fill_list());
  if (const auto* list = command.get_order_list()) (void)futulink::cmd::status_list_from_fb(list->filter_status_list());
  order(command.place_order());
  if (const auto* bracket = command.place_bracket()) {
    order(bracket->parent());
    order(bracket->take_profit());
    order(bracket->stop_loss());
  }
  if (const auto* timed = command.place_timed_market()) order(timed->order());
  if (const auto* push = command.sub_acc_push()) (void)futulink::cmd::u64_list_from_fb(push->acc_ids());
  if (const auto* modify = command.modify_order()) {
    const auto ex = futulink::cmd::optional_text(modify->order_id_ex());
    if (ex && ex->empty()) std::abort();
  }
}

void place_reply(std::string_view body) {
  auto response = futu_opend::decode_message<futulink::cmd::trd_place_order::Response>(body);
  if (!response) return;
  const auto id = futulink::cmd::order_id_from_place_response(*response);
  if (id && id->order_id == 0 && (!id->order_id_ex || id->order_id_ex->empty())) std::abort();
}

// The order list bound to a staged bracket as the rehydration binds it.
void order_list_reply(std::string_view body) {
  auto response = futu_opend::decode_message<futu_opend::pb::trd_get_order_list::Response>(body);
  if (!response) return;
  futulink::LiveBracketRegistry registry = futulink::LiveBracketRegistry::in_memory();
  futulink::FutuOrderSpec leg;
  leg.header = {1, 1, 2};
  leg.code = "AAPL";
  leg.qty = 100;
  leg.remark = "quenlor:r:AAPL:tp:1";
  futulink::FutuOrderSpec stop = leg;
  stop.remark = "quenlor:r:AAPL:sl:1";
  if (!registry.register_bracket("r:AAPL", leg, stop).ok()) std::abort();
  futulink::LiveBracketActions actions;
  (void)futulink::push::apply_listed_orders(registry, response->s2c().order_list(), actions);
  // A quarantined timed release looked for by its remark.
  (void)futulink::push::first_order_with_remark(response->s2c().order_list(), "quenlor:r:AAPL:tp:1");
  (void)registry.tracked_headers();
}

void request(std::string_view input) {
  std::vector<std::string> frames;
  if (!input.empty() && (static_cast<unsigned char>(input[0]) & 1) != 0 && input.size() >= 2) {
    const std::size_t token_size = std::min<std::size_t>(static_cast<unsigned char>(input[1]), input.size() - 2);
    frames.emplace_back(input.substr(2, token_size));
    frames.emplace_back(input.substr(2 + token_size));
  } else {
    frames.emplace_back(input.empty() ? input : input.substr(1));
  }
  // The fuzzer's own tokens are never the launch token (one of 64 't').
  const auto judged = quenlor::bridge_intake::judge_request(frames, kToken, rules());
  if (judged.verdict != quenlor::bridge_intake::Verdict::Accept) return;
  if (futulink::command_moves_money(judged.command) && !judged.authorized) std::abort();
  read_command(judged.command);
}

void json(std::string_view text) {
  JsonValue value = JsonValue::parse(text, nullptr, false);
  if (value.is_discarded()) return;
  std::string published;
  quenlor::codec::JsonTextWriter writer(published);
  futulink::write_futu_json_named(writer, value);
  JsonValue named = value;
  futulink::normalize_futu_enums_in_json(named);
  std::string expected;
  quenlor::codec::JsonTextWriter(expected).json_value(named);
  if (published != expected) std::abort();
  if (!value.is_array()) return;
  std::vector<futulink::cmd::QotKLine> bars;
  for (const JsonValue& element : value) {
    try {
      bars.push_back(quenlor::codec::read_json_value<futulink::cmd::QotKLine>(JsonValue(element)));
    } catch (const quenlor::codec::CodecError&) {
      return;
    }
  }
  const auto composed = futulink::cmd::compose_kline_minutes(bars, 5);
  if (composed.size() > bars.size()) std::abort();
}

// A screen whose every page is `body`: it ends within num pages (each page
// with rows takes at least one off what remains), never gathers more than
// num rows, and asks each page for at most 200 when it needs several.
void screen_pages(std::string_view input) {
  if (input.size() < 6) return;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(input[i])); };
  const std::int32_t num = static_cast<std::int32_t>(byte(0) | byte(1) << 8);
  if (num < 1 || num > futulink::cmd::kMaxStockFilterNum) return;
  const auto begin = static_cast<std::int32_t>(byte(2) | byte(3) << 8 | byte(4) << 16 | byte(5) << 24);
  futulink::pb_filter::S2c body;
  if (!body.ParsePartialFromArray(input.data() + 6, static_cast<int>(input.size() - 6))) return;
  flatbuffers::FlatBufferBuilder builder;
  builder.Finish(futu_cmd::CreateStockFilterArg(builder, begin, num));
  const auto* arg = flatbuffers::GetRoot<futu_cmd::StockFilterArg>(builder.GetBufferPointer());
  futulink::cmd::StockFilterPaging paging(*arg);
  for (std::int32_t page = 0;; ++page) {
    if (page > num) std::abort();
    const auto request = paging.next_request();
    if (request.c2s().num() < 1 || (num > 200 && request.c2s().num() > 200)) std::abort();
    futulink::pb_filter::S2c answer = body;
    const auto step = paging.take_page(answer);
    if (paging.merged().s2c().data_list_size() > num) std::abort();
    if (step != futulink::cmd::StockFilterPaging::Step::NextPage) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!input.empty() && input[0] == 'J') {
    json(input.substr(1));
  } else if (!input.empty() && input[0] == 'P') {
    screen_pages(input.substr(1));
  } else if (!input.empty() && input[0] == 'O') {
    place_reply(input.substr(1));
  } else if (!input.empty() && input[0] == 'L') {
    order_list_reply(input.substr(1));
  } else {
    request(input);
  }
  return 0;
}

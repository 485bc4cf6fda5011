// publish_json of a k-line push document of 500 k-lines (the decoded push as
// the push loop publishes it: the enumeration names applied, the text
// written and queued) beside writing the same value's text without names
// through the record codec's writer: what publishing costs over the plain
// text a good engineer would write anyway. Goal: at most 1.3 times.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/codec/json_value_codec.h"
#include "futu_opend/json_form.h"
#include "futu_opend/proto/qot_update_kl.pb.h"
#include "futulink/publish.h"
#include "support/time_over_baseline.h"

namespace {

using quenlor::codec::JsonValue;

const JsonValue& kline_push_document() {
  static const JsonValue document = [] {
    futu_opend::pb::qot_update_kl::Response push;
    push.set_ret_type(0);
    auto* s2c = push.mutable_s2c();
    s2c->set_rehab_type(1);
    s2c->set_kl_type(1);
    s2c->mutable_security()->set_market(1);
    s2c->mutable_security()->set_code("00700");
    s2c->set_name("TENCENT");
    for (int i = 0; i < 500; ++i) {
      auto* k = s2c->add_kl_list();
      const double base = 300.0 + (i % 97) * 0.2;
      k->set_time("2024-01-02 09:" + std::to_string(10 + i % 50) + ":00");
      k->set_is_blank(false);
      k->set_high_price(base + 1.2);
      k->set_open_price(base);
      k->set_low_price(base - 0.8);
      k->set_close_price(base + 0.4);
      k->set_last_close_price(base - 0.2);
      k->set_volume(100000 + i * 37);
      k->set_turnover((100000.0 + i * 37) * base);
      k->set_turnover_rate(0.0012);
      k->set_pe(18.5);
      k->set_change_rate(0.13);
      k->set_timestamp(1704160200.0 + 60.0 * i);
    }
    JsonValue out = JsonValue::object();
    out["ok"] = true;
    out["proto_id"] = 3007;
    out["serial_no"] = 0;
    out["data"] = futu_opend::json_form(push);
    return out;
  }();
  return document;
}

void BM_PublishKlinePush(benchmark::State& state) {
  const JsonValue& document = kline_push_document();
  auto queue = std::make_shared<futulink::PublishQueue>();
  const futulink::PublishSender sender(queue);
  bench_support::time_over_baseline(
      state,
      [&] {
        futulink::publish_json(sender, futulink::kTopicQuoteKl, document);
        return queue->try_pop()->payload.size();
      },
      [&] {
        std::string text;
        quenlor::codec::JsonTextWriter(text).json_value(document);
        return text.size();
      });
}
BENCHMARK(BM_PublishKlinePush)->Unit(benchmark::kMicrosecond);

}  // namespace

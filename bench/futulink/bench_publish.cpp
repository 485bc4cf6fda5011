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
#include "support/futu_klines.h"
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
    bench_support::fill_futu_klines(*s2c, 500);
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

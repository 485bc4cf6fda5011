// A k-line history reply of 5,000 bars, from its bytes to its JSON text:
// our decoder and JSON form (straight to text, and through the JSON value
// that futulink names before it publishes), beside libprotobuf's own
// ParseFromString and util::MessageToJsonString writing the same fields
// under the same names. Goal: ours within 1.5 times libprotobuf's.
#include <benchmark/benchmark.h>

#include <google/protobuf/util/json_util.h>

#include <string>

#include "common/codec/json_value_codec.h"
#include "futu_opend/json_form.h"
#include "futu_opend/proto/qot_request_history_kl.pb.h"
#include "futu_opend/wire_decode.h"
#include "support/futu_klines.h"

namespace {

namespace pb = futu_opend::pb;

const std::string& history_reply() {
  static const std::string bytes = [] {
    pb::qot_request_history_kl::Response reply;
    reply.set_ret_type(0);
    bench_support::fill_futu_klines(*reply.mutable_s2c(), 5000);
    return futu_opend::encode_message(reply);
  }();
  return bytes;
}

void BM_OursDecodeAndText(benchmark::State& state) {
  const std::string& bytes = history_reply();
  for (auto _ : state) {
    pb::qot_request_history_kl::Response reply;
    if (futu_opend::decode_into(bytes, reply)) state.SkipWithError("decode failed");
    std::string text;
    futu_opend::append_json_form_text(text, reply);
    benchmark::DoNotOptimize(text);
  }
}

void BM_OursDecodeValueAndText(benchmark::State& state) {
  const std::string& bytes = history_reply();
  for (auto _ : state) {
    pb::qot_request_history_kl::Response reply;
    if (futu_opend::decode_into(bytes, reply)) state.SkipWithError("decode failed");
    const quenlor::codec::JsonValue value = futu_opend::json_form(reply);
    std::string text;
    quenlor::codec::JsonTextWriter writer(text);
    writer.json_value(value);
    benchmark::DoNotOptimize(text);
  }
}

void BM_LibprotobufParseAndJson(benchmark::State& state) {
  const std::string& bytes = history_reply();
  google::protobuf::util::JsonPrintOptions options;
  options.preserve_proto_field_names = true;
  options.always_print_primitive_fields = true;
  for (auto _ : state) {
    pb::qot_request_history_kl::Response reply;
    if (!reply.ParseFromString(bytes)) state.SkipWithError("parse failed");
    std::string text;
    if (!google::protobuf::util::MessageToJsonString(reply, &text, options).ok()) state.SkipWithError("json failed");
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BM_LibprotobufParseAndJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursDecodeAndText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursDecodeValueAndText)->Unit(benchmark::kMillisecond);

}  // namespace

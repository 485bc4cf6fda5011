// Record codec against nlohmann::json on 10 MB of JSON lines generated in
// memory: reading each line into a record against nlohmann's parser building
// its DOM, and writing the records against nlohmann's dump of the same data.
// Compare the bytes_per_second of the pairs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec/record.h"

namespace {

using namespace quenlor::codec;

enum class Side { Buy, Sell };
constexpr auto enum_table(Side) {
  return enumeration<Side>("Side", {{Side::Buy, "Buy", "buy"}, {Side::Sell, "Sell", "sell"}});
}

struct Fill {
  double price = 0;
  std::int64_t size = 0;
  std::string time;

  QUENLOR_RECORD(Fill, QUENLOR_FIELD(price, "price"), QUENLOR_FIELD(size, "size"), QUENLOR_FIELD(time, "time"))
};

struct Order {
  std::int64_t id = 0;
  std::string symbol;
  Side side = Side::Buy;
  double limit_price = 0;
  std::int64_t quantity = 0;
  std::optional<std::string> venue;
  std::vector<std::string> tags;
  std::vector<Fill> fills;
  std::optional<std::string> note;
  bool active = false;

  QUENLOR_RECORD(Order,
                 QUENLOR_FIELD(id, "id"),
                 QUENLOR_FIELD(symbol, "symbol"),
                 QUENLOR_FIELD(side, "side"),
                 QUENLOR_FIELD(limit_price, "limitPrice"),
                 QUENLOR_FIELD(quantity, "quantity"),
                 QUENLOR_FIELD(venue, "venue"),
                 QUENLOR_FIELD(tags, "tags"),
                 QUENLOR_FIELD(fills, "fills"),
                 QUENLOR_FIELD(note, "note"),
                 QUENLOR_FIELD(active, "active"))
};

struct Data {
  std::vector<Order> orders;
  std::vector<std::string> lines;
  std::vector<nlohmann::ordered_json> documents;
  std::size_t bytes = 0;
};

const Data& data() {
  static const Data d = [] {
    Data out;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> price(1.0, 5000.0);
    const char* symbols[] = {"AAPL", "MSFT", "ESZ4", "0700.HK", "BRK.B", "EURUSD"};
    const char* venues[] = {"NASDAQ", "ARCA", "CME", "HKEX"};
    constexpr std::size_t kTarget = 10 * 1024 * 1024;
    for (std::int64_t i = 0; out.bytes < kTarget; ++i) {
      Order o;
      o.id = 1'000'000'000 + i;
      o.symbol = symbols[random() % 6];
      o.side = random() % 2 ? Side::Buy : Side::Sell;
      o.limit_price = price(random);
      o.quantity = static_cast<std::int64_t>(random() % 100'000);
      if (random() % 3) o.venue = venues[random() % 4];
      const std::size_t tag_count = random() % 4;
      for (std::size_t t = 0; t < tag_count; ++t) o.tags.push_back("tag-" + std::to_string(random() % 1000));
      const std::size_t fill_count = random() % 5;
      for (std::size_t f = 0; f < fill_count; ++f) {
        o.fills.push_back(Fill{price(random), static_cast<std::int64_t>(random() % 1000),
                               "2024-06-11T14:3" + std::to_string(f) + ":07.123456Z"});
      }
      if (random() % 5 == 0) o.note = "partial fill, \"retry\" after halt\n";
      o.active = random() % 2;
      std::string line = to_json_text(o);
      out.bytes += line.size() + 1;
      out.documents.push_back(nlohmann::ordered_json::parse(line));
      out.lines.push_back(std::move(line));
      out.orders.push_back(std::move(o));
    }
    return out;
  }();
  return d;
}

void BM_ReadRecords_Codec(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    for (const std::string& line : d.lines) benchmark::DoNotOptimize(read_json_text<Order>(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}
BENCHMARK(BM_ReadRecords_Codec)->Unit(benchmark::kMillisecond);

void BM_CaptureContent_Codec(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    for (const std::string& line : d.lines) benchmark::DoNotOptimize(parse_json_text(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}
BENCHMARK(BM_CaptureContent_Codec)->Unit(benchmark::kMillisecond);

void BM_Parse_Nlohmann(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    for (const std::string& line : d.lines) benchmark::DoNotOptimize(nlohmann::json::parse(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}
BENCHMARK(BM_Parse_Nlohmann)->Unit(benchmark::kMillisecond);

void BM_Parse_NlohmannOrdered(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) {
    for (const std::string& line : d.lines) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}
BENCHMARK(BM_Parse_NlohmannOrdered)->Unit(benchmark::kMillisecond);

void BM_WriteRecords_Codec(benchmark::State& state) {
  const Data& d = data();
  std::string out;
  out.reserve(d.bytes);
  for (auto _ : state) {
    out.clear();
    for (const Order& order : d.orders) {
      write_json_text(out, order);
      out.push_back('\n');
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}
BENCHMARK(BM_WriteRecords_Codec)->Unit(benchmark::kMillisecond);

void BM_Dump_Nlohmann(benchmark::State& state) {
  const Data& d = data();
  std::string out;
  out.reserve(d.bytes);
  for (auto _ : state) {
    out.clear();
    for (const auto& document : d.documents) {
      out += document.dump();
      out.push_back('\n');
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.bytes));
}
BENCHMARK(BM_Dump_Nlohmann)->Unit(benchmark::kMillisecond);

}  // namespace

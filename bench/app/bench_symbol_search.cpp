// search_financial_symbols over a 200,000-entry index file (read, parse,
// rank, reply) beside nlohmann reading and parsing the same file: the
// command reads the whole index on every call, so the parse is its floor.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/financial/symbol_search.h"
#include "common/codec/json_value_codec.h"

namespace {

namespace fs = std::filesystem;
using quenlor::app::financial::SymbolSearchRequest;

constexpr std::size_t kEntries = 200'000;

// Writes `i + 676` in base 26, lowest digit first. Starting at 26 * 26 gives at least three
// letters: 0 becomes "AAB" and 1 becomes "BAB". Entries up to 16,899 get three letters and the
// rest of the 200,000 get four. Different numbers have different digits, so no symbol repeats.
std::string symbol_of(std::size_t i) {
    // 3 to 5 upper-case letters, distinct per entry
    std::string out;
    std::size_t n = i + 676;
    while (n > 0) {
        out.push_back(static_cast<char>('A' + n % 26));
        n /= 26;
    }
    return out;
}

// 16 and 997 share no factor, so a word returns only after 16 * 997 = 15,952 steps. "ALPHA1", for
// example, first comes at 2,992, which is 0 modulo 16 and 1 modulo 997.
std::string word_of(std::size_t i) {
    static const char* words[] = {"ALPHA", "BRAVO", "CHARLIE", "DELTA", "ECHO", "FOXTROT", "GOLF", "HOTEL",
                                  "INDIA", "JULIET", "KILO", "LIMA", "MIKE", "NOVEMBER", "OSCAR", "PAPA"};
    return std::string(words[i % 16]) + std::to_string(i % 997);
}

// An index shaped like the data service's: every entry with its broker
// identities, every symbol prefix and every upper-case name word mapped.
std::string index_text() {
    nlohmann::json symbols = nlohmann::json::array();
    // Both maps hold positions in the "symbols" array, so entries must be written in the order of
    // `i` for those positions to be right.
    std::map<std::string, std::vector<std::size_t>> prefixes;
    std::map<std::string, std::vector<std::size_t>> words;
    std::string text = R"({"last_updated":"2025-01-02T00:00:00Z","symbols":[)";
    for (std::size_t i = 0; i < kEntries; ++i) {
        const std::string symbol = symbol_of(i);
        const std::string first = word_of(i);
        // The division gives seven neighbouring entries the same second word: entries 0 to 6 all
        // get "DELTA3".
        const std::string second = word_of(i / 7 + 3);
        const nlohmann::ordered_json entry = {
            {"symbol", symbol},
            {"name", first + " " + second + " Corp"},
            {"exchange", i % 3 ? "NASDAQ" : "NYSE"},
            {"category", i % 10 ? "stock" : "future"},
            {"lot_size", 1},
            {"tick_rule", "us_equity"},
            {"ib",
             {{"conId", 100000 + i},
              {"symbol", symbol},
              {"currency", "USD"},
              {"exchange", "SMART"},
              {"primaryExchange", "NASDAQ"},
              {"secType", "STK"}}},
            {"futu", {{"market", "US"}, {"code", symbol}}},
            {"future", nullptr}};
        if (i > 0) text += ',';
        text += entry.dump();
        // "BAB" is listed under "B", "BA" and "BAB". These lists have no cap, so a one-letter
        // prefix holds about 7,700 positions.
        for (std::size_t n = 1; n <= symbol.size(); ++n) prefixes[symbol.substr(0, n)].push_back(i);
        for (const std::string& word : {first, second, std::string("CORP")}) {
            auto& list = words[word];
            // The cap matters for "CORP", which is in every name and so keeps just positions 0 to
            // 63. A word that fills both places in a name is listed twice, as "DELTA3" is for
            // entry 3.
            if (list.size() < 64) list.push_back(i);
        }
    }
    text += R"(],"tick_rules":{})";
    // Pointers spare a copy of each map, and deduction turns both names into `const char*`, so the
    // two pairs have the one type the list needs.
    for (const auto& [name, map] : {std::pair{"name_word_map", &words}, std::pair{"symbol_prefix_map", &prefixes}}) {
        text += std::string(",\"") + name + "\":{";
        bool first_key = true;
        for (const auto& [key, positions] : *map) {
            if (!first_key) text += ',';
            first_key = false;
            text += nlohmann::json(key).dump() + ":" + nlohmann::json(positions).dump();
        }
        text += '}';
    }
    text += '}';
    return text;
}

// The file, removed when the program ends.
struct IndexFile {
    fs::path path = fs::temp_directory_path() / ("bench_symbol_search." + std::to_string(::getpid()) + ".json");
    // The stream is a temporary, closed at the end of this statement, so the text is written out
    // before a benchmark opens the file.
    IndexFile() { std::ofstream(path, std::ios::binary) << index_text(); }
    ~IndexFile() {
        // The error code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ignored;
        fs::remove(path, ignored);
    }
};

// The index is built on the first call and shared by both benchmarks. They call this ahead of
// their loops, so building it is not timed.
const fs::path& index_file() {
    static const IndexFile file;
    return file.path;
}

void BM_SearchFinancialSymbols(benchmark::State& state) {
    const fs::path file = index_file();
    // The query is lower case while the index words are upper case, so a match depends on the
    // search ignoring case.
    const SymbolSearchRequest request{"alpha1", std::nullopt, 20};
    std::size_t results = 0;
    std::uint64_t matches = 0;
    for (auto _ : state) {
        auto response = quenlor::app::financial::search_financial_symbols(request, file);
        std::string reply = quenlor::codec::to_json_value(response).dump();
        results = response.data.size();
        matches = response.metadata.total_matches;
        benchmark::DoNotOptimize(reply);
    }
    state.counters["results"] = static_cast<double>(results);
    state.counters["matches"] = static_cast<double>(matches);
    // Both benchmarks count the whole file once per iteration, which makes their bytes per second
    // directly comparable.
    state.SetBytesProcessed(static_cast<std::int64_t>(fs::file_size(file) * state.iterations()));
}
BENCHMARK(BM_SearchFinancialSymbols)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    const fs::path file = index_file();
    for (auto _ : state) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        // Reading the file is inside the timed loop here too, as it is for the search.
        text << in.rdbuf();
        auto value = nlohmann::json::parse(text.str());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(fs::file_size(file) * state.iterations()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

// replace_watchlist_nodes_with_tokens over a 5 MiB document holding 100
// watchlist nodes (each naming a stored watchlist of 20 items), beside the
// plain loop a good engineer would write to find the nodes' tags: counting
// "<div" with std::string_view::find. The replacement also copies the
// document and renders the 100 watchlists.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "app/workspace/context/watchlist_markdown.h"

namespace {

using quenlor::app::context::StoredWatchlist;
using quenlor::app::context::WatchlistsById;
using quenlor::codec::JsonValue;

constexpr std::size_t kNodes = 100;
constexpr std::size_t kBytes = 5u << 20;

// Paragraphs, lists, tables and plain divs as a long research note holds
// them, with a watchlist node every 50 KiB or so.
std::string document() {
  const std::string filler =
      "<h2>Session notes</h2><p>The <b>opening range</b> held above the prior close; breadth stayed "
      "positive and <a href=\"https://example.com/x\">volume</a> ran at 1.3x the average.</p>"
      "<div class=\"callout\"><p>Keep stops under the range low.</p></div>"
      "<ul><li>ACME gapped up 2.1%</li><li>BOLT faded into the close</li></ul>"
      "<table><tr><td>NOVA</td><td>+0.8%</td></tr><tr><td>SYM</td><td>-0.4%</td></tr></table>";
  std::string out;
  out.reserve(kBytes + 4096);
  std::size_t nodes = 0;
  while (out.size() < kBytes) {
    out += filler;
    if (nodes < kNodes && out.size() >= (nodes + 1) * (kBytes / (kNodes + 1))) {
      out += "<div data-type=\"watchlist\" data-id=\"wl-" + std::to_string(nodes) +
             "\" data-title=\"Desk\"></div>";
      ++nodes;
    }
  }
  return out;
}

WatchlistsById watchlists() {
  WatchlistsById out;
  for (std::size_t i = 0; i < kNodes; ++i) {
    StoredWatchlist w;
    w.id = "wl-" + std::to_string(i);
    w.title = "Momentum " + std::to_string(i);
    for (int k = 0; k < 20; ++k) {
      quenlor::app::context::StoredWatchlistItem item;
      item.data["symbol"] = "SYM" + std::to_string(k);
      item.data["price"] = 10.5 + k;
      item.order = 20 - k;
      w.items.push_back(std::move(item));
    }
    out.emplace(w.id, std::move(w));
  }
  return out;
}

const std::string& text() {
  static const std::string html = document();
  return html;
}

void BM_ReplaceWatchlistNodes(benchmark::State& state) {
  const std::string& html = text();
  const WatchlistsById stored = watchlists();
  for (auto _ : state) {
    auto out = quenlor::app::context::replace_watchlist_nodes_with_tokens(html, stored);
    if (out.blocks.size() != kNodes) state.SkipWithError("wrong number of nodes");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ReplaceWatchlistNodes)->Unit(benchmark::kMillisecond);

void BM_PlainFindOfDivTags(benchmark::State& state) {
  const std::string_view html = text();
  for (auto _ : state) {
    std::size_t count = 0;
    for (std::size_t at = html.find("<div"); at != std::string_view::npos; at = html.find("<div", at + 4)) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_PlainFindOfDivTags)->Unit(benchmark::kMillisecond);

}  // namespace

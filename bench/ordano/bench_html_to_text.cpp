// html_to_text of a 5 MiB page (tags, attributes, entities, runs of white
// space and some non-ASCII text), beside the plain code a good engineer
// would write for a single-pass tag strip: one walk that jumps from "<" to
// the next ">" and copies what lies between tags into a reserved string.
// Goal: "ratio" at most 2.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "ordano/tools/handlers/web_text.h"
#include "support/time_over_baseline.h"

namespace {

const std::string& page() {
  static const std::string html = [] {
    std::string out = "<!DOCTYPE html><html><head><title>Quarterly results &amp; outlook</title>"
                      "<style>body { margin: 0 }</style></head><body>\n";
    for (std::size_t i = 0; out.size() < (std::size_t{5} << 20); ++i) {
      out += "<div class=\"result results_links\" data-nrn=\"" + std::to_string(i) + "\">\n  <h2 class=\"title\">";
      out += "<a rel=\"nofollow\" class=\"result__a\" href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2F";
      out += std::to_string(i) + "&amp;rut=abc\">Result " + std::to_string(i) + " &ndash; caf\xC3\xA9 r\xC3\xA9sum\xC3\xA9</a></h2>\n";
      out += "  <p class=\"snippet\">Revenue rose 12&nbsp;% to &pound;4.2bn &lt;est. 3.9bn&gt; while   margins\n"
             "\t\tnarrowed; the board said &quot;we remain cautious&quot; about the second half.</p>\n</div>\n";
    }
    out += "</body></html>\n";
    return out;
  }();
  return html;
}

// The baseline: tags out, nothing else.
std::size_t strip_tags(const std::string& html) {
  std::string out;
  out.reserve(html.size());
  const char* p = html.data();
  const char* const end = p + html.size();
  while (p < end) {
    const auto* open = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
    if (open == nullptr) {
      out.append(p, end);
      break;
    }
    out.append(p, open);
    const auto* close = static_cast<const char*>(std::memchr(open, '>', static_cast<std::size_t>(end - open)));
    if (close == nullptr) break;
    p = close + 1;
  }
  return out.size();
}

void BM_HtmlToTextOverStrippingTags(benchmark::State& state) {
  const std::string& html = page();
  bench_support::time_over_baseline(
      state, [&] { return ordano::html_to_text(html).size(); }, [&] { return strip_tags(html); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

BENCHMARK(BM_HtmlToTextOverStrippingTags)->Unit(benchmark::kMillisecond);

}  // namespace

// An article card's cost: read_article_card (the page parsed, then its
// title, description, picture, markdown or paragraphs, excerpt and reading
// time) of a 1 MiB article page, beside libgumbo parsing that page alone,
// the least any reading of the page costs. Two pages: one whose text sits
// in a post-content container (the first selector tried), and one without
// any container, whose text is found only by the last paragraph selector
// after every container selector has walked the page. Goal: a ratio of at
// most 3.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

#include "app/workspace/learn.h"
#include "common/http/web_url.h"
#include "support/time_over_baseline.h"

namespace {

constexpr std::size_t kPageBytes = std::size_t{1} << 20;

// A paragraph of prose with links, emphasis and inline code.
std::string paragraph(int n) {
  return "<p>Paragraph " + std::to_string(n) +
         " of the study looks at how <a href=\"/notes/" + std::to_string(n) +
         "\">position sizing</a> reacts when volatility <em>doubles</em> overnight; the <strong>risk per trade</strong> "
         "stays fixed while the share count shrinks, and <code>size = risk / stop</code> is recomputed.</p>\n";
}

std::string page(bool with_container) {
  std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>A long study | Example</title>"
      "<meta property=\"og:title\" content=\"A long study of position sizing\">"
      "<meta name=\"description\" content=\"Position sizing when volatility changes.\">"
      "<meta property=\"og:image\" content=\"/img/hero.png\"><link rel=\"stylesheet\" href=\"/s.css\">"
      "<script>window.analytics = {enabled: true};</script></head><body>"
      "<nav><ul><li><a href=\"/\">Home</a></li><li><a href=\"/blog/\">Blog</a></li></ul></nav>";
  html += with_container ? "<main><article><header><h1>A long study</h1></header><div class=\"post-content\">"
                         : "<div id=\"page\"><div class=\"column\">";
  for (int n = 0; html.size() < kPageBytes - 4096; ++n) {
    if (n % 20 == 0) html += "<h2>Section " + std::to_string(n / 20) + "</h2>\n";
    if (n % 35 == 7) {
      html += "<ul><li>Measure the range.</li><li>Place the stop.</li><li>Size the trade.</li></ul>\n";
    }
    if (n % 50 == 13) html += "<blockquote><p>Cut the size, not the stop.</p></blockquote>\n";
    if (n % 40 == 21) html += "<p><img src=\"/img/chart-" + std::to_string(n) + ".png\" alt=\"Chart\"></p>\n";
    html += paragraph(n);
  }
  html += with_container ? "</div></article></main>" : "</div></div>";
  html += "<footer><p>Copyright Example, all rights reserved.</p></footer></body></html>";
  return html;
}

void card_over_gumbo_parse(benchmark::State& state, bool with_container) {
  const std::string html = page(with_container);
  const quenlor::app::FeedUrlItem item{"id", "https://www.example.com/blog/study.html"};
  const auto url = *quenlor::http::WebUrl::parse(item.url);
  bench_support::time_over_baseline(
      state, [&] { return quenlor::app::read_article_card(item, url, html).content_markdown.size(); },
      [&] {
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 0;
        GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
        const auto children = output->root->v.element.children.length;
        gumbo_destroy_output(&kGumboDefaultOptions, output);
        return children;
      });
  state.counters["page_bytes"] = static_cast<double>(html.size());
}

void BM_ArticleCardOverGumboParse(benchmark::State& state) { card_over_gumbo_parse(state, true); }
void BM_ParagraphPageCardOverGumboParse(benchmark::State& state) { card_over_gumbo_parse(state, false); }

BENCHMARK(BM_ArticleCardOverGumboParse)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ParagraphPageCardOverGumboParse)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

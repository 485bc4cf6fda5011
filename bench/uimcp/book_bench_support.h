#pragma once
// The document book's benchmarks: a book filled with notes, some holding a
// diagram, and the baseline's own walk over gumbo's tree for the diagrams.
#include <gumbo.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "uimcp/book/sqlite_resource_manager.h"

namespace book_bench {

using quenlor::uimcp::JsonValue;
using quenlor::uimcp::SqliteResourceManager;

template <class T>
T run(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  auto done = boost::asio::co_spawn(context, std::move(task), boost::asio::use_future);
  context.restart();
  context.run();
  return done.get();
}

// Note `i`: its heading, a diagram when `with_diagram`, then prose up to
// `bytes`.
inline std::string document_html(int i, bool with_diagram, std::size_t bytes) {
  std::string html = "<h1>Note " + std::to_string(i) + "</h1><toc></toc>";
  if (with_diagram) {
    html += "<div class=\"excalidraw\" data-id=\"g" + std::to_string(i) +
            "\" data-name=\"Sketch\" data-data=\"{&quot;type&quot;:&quot;excalidraw&quot;,&quot;elements&quot;:[{&quot;id&quot;:&quot;e1&quot;,&quot;x&quot;:10,&quot;y&quot;:20}]}\"></div>";
  }
  while (html.size() < bytes) {
    html += "<p dir=\"auto\">Moving averages cross when momentum turns; the desk watches volume and spread. </p>";
  }
  return html;
}

// `count` notes "Note i" in five workspaces and twenty projects, one in
// every `diagram_every` with a diagram, in one transaction.
inline boost::asio::awaitable<void> fill(SqliteResourceManager& book, int count, int diagram_every, std::size_t bytes) {
  co_await book.database()->execute("BEGIN", JsonValue::array());
  for (int i = 0; i < count; ++i) {
    JsonValue values = JsonValue::array();
    values.push_back("doc-" + std::to_string(i));
    values.push_back("Note " + std::to_string(i));
    values.push_back(document_html(i, i % diagram_every == 0, bytes));
    values.push_back("2024-01-01T00:00:" + std::to_string(10000 + i) + "+00:00");
    values.push_back("w" + std::to_string(i % 5));
    values.push_back("p" + std::to_string(i % 20));
    co_await book.database()->execute(
        "INSERT INTO docs (id, title, content, created_at, updated_at, workspace, project) "
        "VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6)",
        std::move(values));
  }
  co_await book.database()->execute("COMMIT", JsonValue::array());
}

// The scenes of the divs with class "excalidraw", by a walk over gumbo's tree.
inline std::size_t scenes_in(const std::string& html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::size_t found = 0;
  std::vector<const GumboNode*> stack{output->root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboElement& element = node->v.element;
    if (element.tag == GUMBO_TAG_DIV) {
      const GumboAttribute* cls = gumbo_get_attribute(&element.attributes, "class");
      const GumboAttribute* data = gumbo_get_attribute(&element.attributes, "data-data");
      if (cls && data && std::strcmp(cls->value, "excalidraw") == 0) {
        found += nlohmann::ordered_json::parse(data->value).size();
      }
    }
    for (unsigned i = element.children.length; i > 0; --i) {
      stack.push_back(static_cast<const GumboNode*>(element.children.data[i - 1]));
    }
  }
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return found;
}

}  // namespace book_bench

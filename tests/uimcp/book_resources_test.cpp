// The book as resources: the catalogue of a book and the resolution of
// book URIs, with and without a scope.

#include <gtest/gtest.h>

#include "book_test_support.h"

namespace {

using namespace book_testing;
using quenlor::uimcp::BookScope;
using quenlor::uimcp::NotFound;
using quenlor::uimcp::RegisterResourceRequest;
using quenlor::uimcp::ResolvedContent;
using quenlor::uimcp::StoreFailure;

// Fills a temporary book with documents and checks two views of it: the catalogue of resource
// entries, and the content a URI resolves to. Catalogue entries are flattened by summary, or
// reduced to their URIs, so that order is compared along with text. Resolution outcomes pass
// through outcome_text, which turns the three alternatives into comparable strings. A scope
// reaches the book either as an argument to the _in calls or through set_scope, which stays in
// force for later calls on that book.
class BookResources : public ::testing::Test, public BookFixture {};

// Reduces each entry to URI, name, description and MIME type, and checks on the way that the entry
// carries no content or blob. The catalogue announces resources; their text comes from resolving
// the URI.
std::vector<std::vector<std::string>> summary(const std::vector<RegisterResourceRequest>& entries) {
  std::vector<std::vector<std::string>> out;
  for (const auto& e : entries) {
    EXPECT_EQ(e.content, "");
    EXPECT_FALSE(e.blob);
    out.push_back({e.uri, e.name, e.description.value_or("<none>"), e.mime_type.value_or("<none>")});
  }
  return out;
}

// With no documents there is nothing to derive listings from, so the unscoped catalogue is empty.
// A given scope supplies the names itself and yields its four listings even then.
TEST_F(BookResources, AnEmptyBookListsOnlyItsScopesListings) {
  auto book = open(path());
  EXPECT_TRUE(run(book->generate_dynamic_resources()).empty());
  using S = std::vector<std::vector<std::string>>;
  EXPECT_EQ(summary(run(book->generate_dynamic_resources_in(BookScope{"W", "P"}))),
            (S{{"docs://wid-W", "Documents in workspace: W", "List of all documents in workspace 'W'", "application/json"},
               {"excalidraws://wid-W", "Excalidraw diagrams in workspace: W",
                "List of all Excalidraw diagrams in workspace 'W'", "application/json"},
               {"docs://pid-P", "Documents in project: P", "List of all documents in project 'P'", "application/json"},
               {"excalidraws://pid-P", "Excalidraw diagrams in project: P",
                "List of all Excalidraw diagrams in project 'P'", "application/json"}}));
  // A manager without a path has no connection; the catalogue is then empty even for a scope, and
  // no failure is raised.
  SqliteResourceManager closed;
  EXPECT_TRUE(run(closed.generate_dynamic_resources_in(BookScope{"W", "P"})).empty());
}

// Seven is four listings, for the documents and diagrams of W and of P, plus one document and its
// two diagrams. No scope is set, so W and P come from the document's row.
TEST_F(BookResources, ADocumentWithTwoDiagramsGivesSevenEntriesInOrder) {
  auto book = open(path());
  // The second diagram has no data-name and is listed as "Untitled". Both data values are valid
  // JSON, which a diagram needs to be extracted at all.
  insert_doc(*book, "d1",
             R"(<div class="excalidraw" data-id="g1" data-name="It's" data-data="{}"></div>)"
             R"(<div class="excalidraw" data-id="g2" data-data="[]"></div>)",
             "2024-01-01T00:00:01+00:00", "W", "P", "Bob's plan");
  using S = std::vector<std::vector<std::string>>;
  // The apostrophes in "It's" and "Bob's plan" must come through unescaped, although the
  // descriptions put names in single quotes.
  EXPECT_EQ(summary(run(book->generate_dynamic_resources())),
            (S{{"docs://wid-W", "Documents in workspace: W", "List of all documents in workspace 'W'", "application/json"},
               {"excalidraws://wid-W", "Excalidraw diagrams in workspace: W",
                "List of all Excalidraw diagrams in workspace 'W'", "application/json"},
               {"docs://pid-P", "Documents in project: P", "List of all documents in project 'P'", "application/json"},
               {"excalidraws://pid-P", "Excalidraw diagrams in project: P",
                "List of all Excalidraw diagrams in project 'P'", "application/json"},
               {"doc://d1", "Bob's plan", "Document content: Bob's plan", "text/markdown"},
               {"excalidraw://g1", "Excalidraw: It's", "Excalidraw diagram 'It's' from document 'Bob's plan'",
                "application/json"},
               {"excalidraw://g2", "Excalidraw: Untitled", "Excalidraw diagram 'Untitled' from document 'Bob's plan'",
                "application/json"}}));
}

// Listings and documents follow different orders: listings go by name, workspaces before projects,
// while documents go by update time, newest first.
TEST_F(BookResources, ListingsAreSortedAndScopesNarrowTheDocuments) {
  auto book = open(path());
  // The rows are set so that the two orders disagree: W2 belongs to a newer document than W1, yet
  // W1 is listed first.
  insert_doc(*book, "a", "", "2024-01-01T00:00:03+00:00", "W2", "P1");
  insert_doc(*book, "b", "", "2024-01-01T00:00:02+00:00", "W1", "P2");
  // An empty workspace and a null project produce no listing, but the document itself is still
  // listed.
  insert_doc(*book, "c", "", "2024-01-01T00:00:01+00:00", "", nullptr);
  insert_doc(*book, "d", "", "2024-01-01T00:00:04+00:00");
  std::vector<std::string> uris;
  for (const auto& e : run(book->generate_dynamic_resources())) uris.push_back(e.uri);
  EXPECT_EQ(uris, (std::vector<std::string>{"docs://wid-W1", "excalidraws://wid-W1", "docs://wid-W2",
                                            "excalidraws://wid-W2", "docs://pid-P1", "excalidraws://pid-P1",
                                            "docs://pid-P2", "excalidraws://pid-P2", "doc://d", "doc://a", "doc://b",
                                            "doc://c"}));
  // Just "a" has both W2 and P1, so one document and the scope's four listings remain.
  book->set_scope(std::string("W2"), std::string("P1"));
  uris.clear();
  for (const auto& e : run(book->generate_dynamic_resources())) uris.push_back(e.uri);
  EXPECT_EQ(uris, (std::vector<std::string>{"docs://wid-W2", "excalidraws://wid-W2", "docs://pid-P1",
                                            "excalidraws://pid-P1", "doc://a"}));
}

// Gives each alternative its own text, so one table can hold contents, misses and failures. The
// markers differ from the contents these tests store.
std::string outcome_text(const ResolvedContent& outcome) {
  if (std::holds_alternative<NotFound>(outcome)) return "<not found>";
  if (const auto* failure = std::get_if<StoreFailure>(&outcome)) return "<failure> " + failure->text;
  return std::get<std::string>(outcome);
}

// The scheme selects one document, one diagram or a list of either; the host names the item, or a
// group through a wid- or pid- prefix.
TEST_F(BookResources, UrisResolveByTheirSchemeAndHostWithinTheScope) {
  auto book = open(path());
  // The HTML parser turns &quot; into quotes, so the data attribute holds {"b":[1,2],"a":{}}.
  const std::string html = "<p>x</p><div class=\"excalidraw\" data-id=\"g1\" data-name=\"N\" "
                           "data-data=\"{&quot;b&quot;:[1,2],&quot;a&quot;:{}}\"></div>";
  insert_doc(*book, "d1", html, "2024-01-01T00:00:02+00:00", "W", "P", "One");
  insert_doc(*book, "d2", "<p>q</p>", "2024-01-01T00:00:01+00:00", "W", "Q", "Two");
  // d3 has a workspace but a null project, so a scope that names a project, even an empty one,
  // does not match it.
  insert_doc(*book, "d3", "<p>ws only</p>", "2024-01-01T00:00:03+00:00", "W", nullptr, "Three");
  const std::string doc_items =
      "[\n  {\n    \"id\": \"d1\",\n    \"title\": \"One\",\n    \"uri\": \"doc://d1\",\n    \"updated_at\": "
      "\"2024-01-01T00:00:02+00:00\",\n    \"workspace\": \"W\",\n    \"project\": \"P\"\n  }\n]";
  const std::string diagram_items =
      "[\n  {\n    \"id\": \"g1\",\n    \"name\": \"N\",\n    \"doc_id\": \"d1\",\n    \"uri\": \"excalidraw://g1\"\n  }\n]";
  // The scene is the stored JSON written again with two-space indents; "b" stays before "a"
  // because key order is kept.
  const std::string scene = "{\n  \"b\": [\n    1,\n    2\n  ],\n  \"a\": {}\n}";
  const std::optional<BookScope> none;
  const std::optional<BookScope> wp = BookScope{"W", "P"};
  const std::optional<BookScope> wq = BookScope{"W", "Q"};
  struct Case {
    std::string uri;
    std::optional<BookScope> scope;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"doc://d1", none, html},
      {"DOC://d1", none, html},
      {"doc://D1", none, "<not found>"},
      {"doc://d1/path?query#f", none, html},
      {"doc://d1", wp, html},
      {"doc://d1", wq, "<not found>"},
      {"doc://d3", none, "<p>ws only</p>"},
      {"doc://d3", BookScope{"W", ""}, "<not found>"},
      {"doc://missing", wp, "<not found>"},
      {"doc://", none, "<not found>"},
      {"doc://a b", none, "<not found>"},
      {"doc://a<b", none, "<not found>"},
      {"docs://wid-W", wp, doc_items},
      {"docs://pid-P", none, doc_items},
      {"docs://pid-nobody", none, "[]"},
      {"docs://pid-Q", wp, "<not found>"},
      {"docs://wid-V", wp, "<not found>"},
      {"docs://abc", none, "<not found>"},
      {"docs://wid", none, "<not found>"},
      {"excalidraw://g1", none, scene},
      {"excalidraw://g1", wp, scene},
      {"excalidraw://g1", wq, "<not found>"},
      {"excalidraw://G1", none, "<not found>"},
      {"excalidraws://wid-W", wp, diagram_items},
      {"excalidraws://pid-Q", none, "[]"},
      {"other://d1", none, "<not found>"},
      {"not a uri", none, "<not found>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome_text(run(book->resolve_resource_content_in(c.uri, c.scope))), c.expected) << c.uri;
  }
  // The book's own scope when none is given.
  book->set_scope(std::string("W"), std::string("Q"));
  // d1 lies in project P, so the book's scope of W and Q hides it.
  EXPECT_EQ(outcome_text(run(book->resolve_resource_content("doc://d1"))), "<not found>");
  // Without a connection the outcome is not found, not a failure.
  SqliteResourceManager closed;
  EXPECT_EQ(outcome_text(run(closed.resolve_resource_content("doc://d1"))), "<not found>");
}

TEST_F(BookResources, AFailedReadIsTheOutcome) {
  auto book = open(path());
  // Dropping the table leaves the connection open, so the failure comes from the query itself and
  // is returned as a StoreFailure value.
  sql(*book, "DROP TABLE docs");
  EXPECT_EQ(outcome_text(run(book->resolve_resource_content_in("doc://x", std::nullopt))),
            "<failure> error returned from database: (code: 1) no such table: docs");
  // The catalogue reports nothing: without documents it ends after its
  // listings.
  EXPECT_TRUE(run(book->generate_dynamic_resources()).empty());
}

}  // namespace

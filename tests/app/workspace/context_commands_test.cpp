// The context commands as the web view calls them, over a real document
// book, a signed-in user's watchlist store and the sample dashboards.
#include <gtest/gtest.h>

#include "app/workspace/context/context_commands.h"
#include "workspace_sources.h"

namespace workspace_testing {
namespace {

// Adds to the workspace fixture only the registration of the context commands and one shorthand
// for each of the two commands under test.
struct ContextCommands : WorkspaceSources {
  void install(quenlor::app::CommandRegistry& registry) override {
    quenlor::app::context::install_context_commands(registry);
  }
  // Returns the whole reply. A resource that cannot be read is still a successful call whose body
  // has success false and an error text, so it passes through ok; the error helper is for calls
  // that fail outright.
  JsonValue content(const std::string& uri) {
    JsonValue request = JsonValue::object();
    request["uri"] = uri;
    return ok("get_context_content", request_args(std::move(request)));
  }
  JsonValue search(JsonValue request) { return ok("search_context", request_args(std::move(request))); }
};

// The drawing sits in the data-data attribute as JSON with its quotes escaped for HTML, so reading
// it back must give {"elements":[]}.
constexpr const char* kDiagram =
    R"(<div class="excalidraw" data-id="d1" data-name="Flow" data-data="{&quot;elements&quot;:[]}"></div>)";

TEST_F(ContextCommands, SearchListsTheBooksDocumentsAndDiagramsAsItems) {
  // Searching before a book is open is answered in the reply, with an empty item list, and does
  // not fail the command.
  EXPECT_EQ(search(j(R"({"query": "plan"})")).dump(),
            R"({"success":false,"items":[],"error":"Database not connected"})");
  open_book();
  // The diagram's own name, Flow, does not contain the query; it is found through the document
  // that embeds it. The second document matches in neither title nor text and stays out, which
  // leaves two items.
  const std::string plan = create_document("Trading plan", "<p>Entries</p>" + std::string(kDiagram));
  create_document("Other", "<p>nothing here</p>");
  const JsonValue found = search(j(R"({"query": "plan"})"));
  ASSERT_EQ(found["success"], true) << found.dump();
  EXPECT_TRUE(found["error"].is_null());
  ASSERT_EQ(found["items"].size(), 2u) << found.dump();
  // Comparing the dumped text checks the order of the members as well as their values.
  EXPECT_EQ(found["items"][0].dump(), R"({"uri":"doc://)" + plan +
                                          R"(","name":"Trading plan","description":"Document: Trading plan","resourceType":"doc"})");
  EXPECT_EQ(found["items"][1]["uri"], "excalidraw://d1");
  EXPECT_EQ(found["items"][1].size(), 4u);

  // Each filter narrows the same two hits. A resource type that matches nothing and a foreign
  // project give an empty list with success true, not an error. The last case shows that the query
  // ignores case and that a null workspace does not filter.
  const struct {
    const char* request;
    std::size_t items;
  } filters[] = {
      {R"({"query": "plan", "resourceType": "doc"})", 1},
      {R"({"query": "plan", "resourceType": "excalidraw"})", 1},
      {R"({"query": "plan", "resourceType": "tickers"})", 0},
      {R"({"query": "plan", "project": "0b7f5f4e-54aa-4c25-9f1a-3f1e8ad1a003"})", 0},
      {R"({"query": "PLAN", "workspace": null})", 2},
  };
  for (const auto& f : filters) {
    const JsonValue reply = search(j(f.request));
    EXPECT_EQ(reply["success"], true) << f.request;
    EXPECT_EQ(reply["items"].size(), f.items) << f.request << " " << reply.dump();
  }
}

TEST_F(ContextCommands, RequestsThatDoNotReadFailTheCommand) {
  // The request has a valid filter but no query, so the failure comes from reading the arguments
  // and names the missing field.
  EXPECT_EQ(error("search_context", request_args(j(R"({"resourceType": "doc"})"))),
            "invalid args `request` for command `search_context`: missing field `query`");
  EXPECT_EQ(error("get_context_content", request_args(j("{}"))),
            "invalid args `request` for command `get_context_content`: missing field `uri`");
  // A bare number is no request object at all. Only the part of the message that names the
  // expected struct is checked.
  EXPECT_NE(error("get_context_content", request_args(j("7"))).find("struct GetContextContentRequest"),
            std::string::npos);
}

TEST_F(ContextCommands, DashboardsAreReadAsMarkdown) {
  const JsonValue strategy = content("app://strategy/ABC");
  ASSERT_EQ(strategy["success"], true) << strategy.dump();
  EXPECT_EQ(strategy["name"], "Strategy Dashboard: ABC");
  EXPECT_TRUE(strategy["error"].is_null());
  const std::string markdown = strategy["content"];
  // The title is followed directly by the configuration section, so this also shows that the
  // dashboard had a config member.
  EXPECT_TRUE(markdown.starts_with("# Strategy Dashboard: ABC\n\n## Dashboard Configuration\n")) << markdown;
  // The chart data of the dashboard's id stands under "chart_data", last.
  const std::size_t raw = markdown.find("## Raw Data\n```json\n");
  ASSERT_NE(raw, std::string::npos);
  EXPECT_NE(markdown.find("\"chart_data\": {", raw), std::string::npos) << markdown.substr(raw);

  // The first two have no slash after the type or one too many, which is a format error. The other
  // two have the right shape but a type that is not supported: the match is case-sensitive, and an
  // absent type is reported as a type, not as a bad format.
  const struct {
    std::string uri;
    std::string error;
  } refused[] = {
      {"app://scanner", "Invalid app URI format. Expected: app://<dashboard-type>/<dashboard-id>"},
      {"app://scanner/a/b", "Invalid app URI format. Expected: app://<dashboard-type>/<dashboard-id>"},
      {"app://Scanner/x", "Unsupported dashboard type: Scanner. Supported types: explorer, scanner, strategy"},
      {"app:///x", "Unsupported dashboard type: . Supported types: explorer, scanner, strategy"},
  };
  for (const auto& r : refused) {
    const JsonValue reply = content(r.uri);
    // A refusal still carries content and name, as nulls, and the dump comparison fixes their
    // order too.
    EXPECT_EQ(reply.dump(), JsonValue({{"success", false}, {"content", nullptr}, {"name", nullptr}, {"error", r.error}}).dump())
        << r.uri;
  }
  // An absent id after the slash is accepted, and the name then ends right after the colon and
  // space.
  EXPECT_EQ(content("app://scanner/")["name"], "Scanner Dashboard: ");
}

TEST_F(ContextCommands, DocumentsShowTheirWatchlistsFromTheUsersStore) {
  open_book();
  // The record lists no groups, yet the markdown expected below counts one. Prices keep their own
  // form: 12.5 and 3, not 3.0.
  store_watchlists(j(R"({"watchlists": [{"id": "w1", "title": "Tech", "type": "custom",
      "items": [{"data": {"symbol": "ACME", "price": 12.5}}, {"data": {"symbol": "BOLT", "price": 3}}]}]})"));
  const std::string id =
      create_document("Desk", R"(<div data-type="watchlist" data-id="w1"></div><p>Notes</p>)");
  scope();
  const JsonValue doc = content("doc://" + id);
  ASSERT_EQ(doc["success"], true) << doc.dump();
  // The name of a document resource is its id; the title Desk appears only in the content.
  EXPECT_EQ(doc["name"], id);
  // The book gives a new document its title as a heading.
  EXPECT_EQ(doc["content"],
            "# Desk\n\n**Watchlist: Tech**\n\nType: `custom`  \nItems: 2  \nGroups: 1\n\n**Items**\n\n"
            "| Ticker | Price |\n| --- | --- |\n| ACME | 12.5 |\n| BOLT | 3 |\n\nNotes");

  // Signed out the store cannot be read: the watchlist is unavailable.
  sign_out();
  // The document itself is still delivered; only the embedded watchlist is replaced by a
  // placeholder with its id.
  EXPECT_NE(content("doc://" + id)["content"].get<std::string>().find("`[Watchlist data unavailable: w1]`"),
            std::string::npos);
  // Signing in again makes the store readable, so the next placeholder can only come from the
  // record that does not decode.
  sign_in();
  // A store that does not decode as the stored records: likewise.
  store_watchlists(j(R"({"watchlists": [{"id": "w1", "items": [{"order": 2.5}]}]})"));
  EXPECT_NE(content("doc://" + id)["content"].get<std::string>().find("`[Watchlist data unavailable: w1]`"),
            std::string::npos);
}

TEST_F(ContextCommands, OtherResourcesComeAsTheBookResolvesThem) {
  // With no book open the lookup itself fails, and its message differs from the one the search
  // gives in the same state.
  EXPECT_EQ(content("doc://x")["error"], "SQLite database not connected");
  open_book();
  const std::string id = create_document("Flow", "<p>Flow</p>" + std::string(kDiagram));
  // Made in another project so that the last check has an existing document that the scope hides.
  const std::string elsewhere = create_document("Elsewhere", "<p>x</p>", kOtherProject);
  scope();
  const JsonValue diagram = content("excalidraw://d1");
  ASSERT_EQ(diagram["success"], true) << diagram.dump();
  EXPECT_EQ(diagram["name"], "d1");
  // The content is a text that holds JSON. It is parsed before the comparison, so spacing does not
  // matter.
  EXPECT_EQ(JsonValue::parse(diagram["content"].get<std::string>()), j(R"({"elements": []})"));
  // The project id follows the pid- prefix. The listing has a generic name, so the check for the
  // document's id shows that it really covers the project.
  const JsonValue listing = content(std::string("docs://pid-") + kProject);
  ASSERT_EQ(listing["success"], true) << listing.dump();
  EXPECT_EQ(listing["name"], "Resource");
  EXPECT_NE(listing["content"].get<std::string>().find(id), std::string::npos);
  // A document outside the book's scope is not found.
  EXPECT_EQ(content("doc://" + elsewhere)["error"], "Resource not found: doc://" + elsewhere);
}

}  // namespace
}  // namespace workspace_testing

// The document book's store on real books: opening and encrypting, the
// schema, the row queries and document writes, diagrams and watchlist
// references in document HTML.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "book_test_support.h"
#include "common/uuid.h"

namespace {

using namespace book_testing;
using quenlor::uimcp::ExcalidrawDiagram;
using quenlor::uimcp::SqliteDoc;

// Drives the store against real database files and checks what it returns and what it leaves on
// disk. Most tests open a book in a temporary folder, arrange rows through the store or by direct
// SQL, run one operation and read the result back. A failed operation is turned into its message
// by failure_of, while init reports through a value with a connected flag and an optional error.
// This helper gives a file's permission bits; its record starts zeroed, so a failed stat yields 0,
// which matches no mode expected here.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// Tests that need a book file use this fixture; those on key parsing, statement text and diagram
// extraction call static functions and use plain TEST.
class BookStore : public ::testing::Test, public BookFixture {};

// ---- init

TEST_F(BookStore, InitMakesFoldersTablesAndIndexesOnceAndPrivately) {
  auto book = open(path());
  // The folder is open to its owner alone, and the file can be read and written by its owner
  // alone.
  EXPECT_EQ(mode_of(path().parent_path()), 0700u);
  EXPECT_EQ(mode_of(path()), 0600u);
  // Sorting by type and name makes the list independent of creation order. The sqlite_autoindex
  // entries are made by SQLite itself for key constraints. The action block table is not among the
  // names: it is created separately, by ensure_action_block_table.
  const std::string schema = "SELECT type || ':' || name AS n FROM sqlite_master ORDER BY type, name";
  const std::vector<JsonValue> first = rows(*book, schema);
  std::vector<std::string> names;
  for (const auto& row : first) names.push_back(row["n"]);
  EXPECT_EQ(names, (std::vector<std::string>{"index:idx_collections_workspace_project", "index:idx_docs_updated_at",
                                             "index:idx_docs_visited_at", "index:idx_docs_workspace_project",
                                             "index:idx_tags_workspace_project", "index:sqlite_autoindex_collections_1",
                                             "index:sqlite_autoindex_docs_1", "index:sqlite_autoindex_tags_1",
                                             "table:collections", "table:docs", "table:tags"}));
  // A second init runs over the existing schema and must succeed without adding anything to it.
  const auto again = run(book->init());
  EXPECT_TRUE(again.connected);
  EXPECT_EQ(rows(*book, schema).size(), first.size());
}

// Having no path is a normal state, so init reports neither a connection nor an error. The failure
// comes later, from the first call that needs the database.
TEST_F(BookStore, NoPathIsNotConnectedWithoutError) {
  SqliteResourceManager book;
  const auto outcome = run(book.init());
  EXPECT_FALSE(outcome.connected);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(run(failure_of(book.get_all_docs())), "Database not connected");
}

TEST_F(BookStore, APlainBookOpenedWithAKeyIsEncryptedWithItsRows) {
  {
    // The inner block destroys this manager, so it no longer holds the file when the book is
    // reopened with a key.
    auto plain = open(path());
    run(plain->create_document("kept", std::string("<p>row</p>"), std::nullopt, std::nullopt, std::nullopt));
  }
  // Shows that the file is readable without a key at this point; otherwise the failed read further
  // down would prove nothing.
  ASSERT_EQ(plain_sqlite(path(), "SELECT title FROM docs").second, "kept\n");
  // Opening with a key is what converts the plain file; there is no separate call for it.
  auto keyed = open(path(), key_of('a'));
  const auto docs = run(keyed->get_all_docs());
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].title, "kept");
  // The first member is the exit status: a plain sqlite can no longer read the file.
  EXPECT_NE(plain_sqlite(path(), "SELECT title FROM docs").first, 0);
  // An unencrypted SQLite file starts with this text. Searching backwards from position 0 tests
  // just the start of the file, so a result other than 0 means the header is no longer plain.
  EXPECT_NE(file_bytes(path()).rfind("SQLite format 3", 0), 0u);
  // Without the key it no longer opens: a warning, not an error.
  SqliteResourceManager unkeyed(path().string(), std::nullopt);
  const auto outcome = run(unkeyed.init());
  EXPECT_FALSE(outcome.connected);
  EXPECT_FALSE(outcome.error);
}

TEST_F(BookStore, AWrongKeyIsAnErrorAndLeavesTheFileAsItWas) {
  // The returned book is dropped at the end of the statement, leaving a closed file encrypted with
  // the first key.
  open(path(), key_of('a'));
  // The bytes are kept because a failed attempt must not try to encrypt or otherwise rewrite the
  // file.
  const std::string before = file_bytes(path());
  SqliteResourceManager other(path().string(), key_of('b'));
  const auto outcome = run(other.init());
  EXPECT_FALSE(outcome.connected);
  ASSERT_TRUE(outcome.error);
  // Code 26 is SQLite's answer for a file it cannot read as a database. With a key given, init
  // passes it on as an error; the unkeyed open in the test above leaves the error empty.
  EXPECT_EQ(*outcome.error, "error returned from database: (code: 26) file is encrypted or is not a database");
  EXPECT_EQ(file_bytes(path()), before);
  // The database must be alone in its folder, so the failed attempt left no temporary copy or
  // journal behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"vesko-book.db"});
}

TEST_F(BookStore, AFailureThatIsNotTheKeysIsNotConnectedWhatever26TheTextHolds) {
  // The file is a folder: SQLite cannot open it (code 14), and the "2026"
  // in the path starts nothing.
  const auto file = folder.path() / "2026" / "1026" / "vesko-book.db";
  std::filesystem::create_directories(file);
  SqliteResourceManager book(file.string(), key_of('c'));
  const auto outcome = run(book.init());
  EXPECT_FALSE(outcome.connected);
  // The message after << is evaluated just when the check fails, that is when an error exists, so
  // the dereference is valid.
  EXPECT_FALSE(outcome.error) << *outcome.error;
  // The folder must survive: a failure to open is no reason to replace what stands at the path.
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

// Init must not give up a working connection before the new one has its schema.
TEST_F(BookStore, AFailingSchemaStatementKeepsTheOlderConnection) {
  auto book = open(path());
  run(book->create_document("still here", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  // Tables and indexes share one namespace in SQLite, so a table with the index's name makes the
  // statement that creates the index fail.
  sql(*book, "DROP INDEX idx_tags_workspace_project; CREATE TABLE idx_tags_workspace_project (x)");
  const auto outcome = run(book->init());
  ASSERT_TRUE(outcome.error);
  EXPECT_NE(outcome.error->find("idx_tags_workspace_project"), std::string::npos) << *outcome.error;
  // The book is still connected and still finds its document, so the older connection goes on
  // serving queries.
  EXPECT_TRUE(book->is_connected());
  EXPECT_EQ(run(book->get_all_docs()).size(), 1u);
}

// The accepted key mixes 32 upper-case and 32 lower-case digits.
TEST(BookKeys, OnlySixtyFourHexDigitsOfEitherCaseAreAKey) {
  EXPECT_TRUE(BookKey::from_hex(std::string(32, 'A') + std::string(32, 'f')));
  // The texts ending in a quote and in "g" have the right length, so just the digit check can
  // refuse them. The others fail on length: 63, 65 and 0.
  for (const std::string text : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "'",
                                 std::string(63, 'a') + "g", std::string()}) {
    EXPECT_FALSE(BookKey::from_hex(text)) << text;
  }
}

// ---- queries

TEST(BookQueries, TheFilteredStatementTakesEachOfItsFourForms) {
  // The condition 1=1 is always true, so each filter can be added with AND whether or not another
  // precedes it.
  const std::string base =
      "SELECT id, title, content, tags, collection, created_at, updated_at, workspace, project FROM docs WHERE 1=1";
  EXPECT_EQ(SqliteResourceManager::filtered_docs_statement(false, false), base + " ORDER BY updated_at DESC");
  EXPECT_EQ(SqliteResourceManager::filtered_docs_statement(true, false),
            base + " AND workspace = ?1 ORDER BY updated_at DESC");
  // Parameters are numbered by the filters present: project is ?1 when alone and ?2 after
  // workspace. Values must be bound in that same order.
  EXPECT_EQ(SqliteResourceManager::filtered_docs_statement(false, true),
            base + " AND project = ?1 ORDER BY updated_at DESC");
  EXPECT_EQ(SqliteResourceManager::filtered_docs_statement(true, true),
            base + " AND workspace = ?1 AND project = ?2 ORDER BY updated_at DESC");
}

// Keeps the order of the rows, because the tests check sorting together with selection.
std::vector<std::string> ids_of(const std::vector<SqliteDoc>& docs) {
  std::vector<std::string> out;
  for (const auto& doc : docs) out.push_back(doc.id);
  return out;
}

TEST_F(BookStore, ListsFilterExactlyAndANullColumnNeverMatches) {
  auto book = open(path());
  insert_doc(*book, "wp", "", "2024-01-01T00:00:03+00:00", "W", "P");
  insert_doc(*book, "wq", "", "2024-01-01T00:00:02+00:00", "W", "Q");
  // No workspace or project is passed, and the filtered lists below leave this row out.
  insert_doc(*book, "none", "", "2024-01-01T00:00:04+00:00");
  insert_doc(*book, "empty", "", "2024-01-01T00:00:01+00:00", "", "P");
  using V = std::vector<std::string>;
  // The order follows updated_at downwards, seconds 04, 03, 02 and 01, not the order of insertion.
  EXPECT_EQ(ids_of(run(book->get_all_docs())), (V{"none", "wp", "wq", "empty"}));
  EXPECT_EQ(ids_of(run(book->get_filtered_docs(std::nullopt, std::nullopt))), (V{"none", "wp", "wq", "empty"}));
  EXPECT_EQ(ids_of(run(book->get_filtered_docs(std::string("W"), std::nullopt))), (V{"wp", "wq"}));
  EXPECT_EQ(ids_of(run(book->get_filtered_docs(std::nullopt, std::string("P")))), (V{"wp", "empty"}));
  // An empty string is a real filter that matches an empty workspace but not a null one; nullopt
  // is what turns the filter off.
  EXPECT_EQ(ids_of(run(book->get_filtered_docs(std::string(""), std::nullopt))), (V{"empty"}));
  EXPECT_EQ(ids_of(run(book->list_workspace_docs("W"))), (V{"wp", "wq"}));
  EXPECT_EQ(ids_of(run(book->list_project_docs("Q"))), (V{"wq"}));
  // A missing document is an empty result here, not a failure.
  EXPECT_EQ(run(book->get_doc("missing")), std::nullopt);
}

// One damaged row must not hide the others in a list, but a caller who asks for that row by id has
// to learn of it.
TEST_F(BookStore, ARowThatCannotBeReadIsSkippedInListsAndFailsGetDoc) {
  auto book = open(path());
  insert_doc(*book, "good", "", "2024-01-01T00:00:01+00:00");
  // X'41' is a blob, and SQLite does not convert a blob to text on storing it, so the title cannot
  // be read as a string.
  sql(*book, "INSERT INTO docs (id, title, content, created_at, updated_at) VALUES ('bad', X'41', '', 'a', 'b')");
  EXPECT_EQ(ids_of(run(book->get_all_docs())), std::vector<std::string>{"good"});
  EXPECT_EQ(run(failure_of(book->get_doc("bad"))), "Document ID cannot be read");
}

TEST_F(BookStore, AnActionBlockUpdateRunsTheResultBeforeTheStatusWithOneTime) {
  auto book = open(path());
  insert_doc(*book, "d", "", "2024-01-01T00:00:01+00:00");
  // Opening a book does not create this table, so it has to exist before the insert below.
  run(book->ensure_action_block_table());
  sql(*book,
      "INSERT INTO zir_action_blocks (id, doc_id, prompt, created_at, updated_at) VALUES ('b', 'd', 'p', 'c', 'u')");
  // The triggers log each write of their column with the row's updated_at at that moment. This
  // exposes the order of the writes, which the final row could not show.
  sql(*book, "CREATE TABLE seen (what TEXT, at TEXT)");
  sql(*book, "CREATE TRIGGER r AFTER UPDATE OF last_execution_result ON zir_action_blocks "
             "BEGIN INSERT INTO seen VALUES ('result', NEW.updated_at); END");
  sql(*book, "CREATE TRIGGER s AFTER UPDATE OF status ON zir_action_blocks "
             "BEGIN INSERT INTO seen VALUES ('status', NEW.updated_at); END");
  run(book->update_zir_action_block("b", std::nullopt, std::nullopt, std::string("42"), std::string("completed")));
  // Rows are read by rowid, the order in which the triggers inserted them.
  const auto seen = rows(*book, "SELECT what, at FROM seen ORDER BY rowid");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["what"], "result");
  EXPECT_EQ(seen[1]["what"], "status");
  // Both writes use one time, so a block never shows a status that is newer than its result.
  EXPECT_EQ(seen[0]["at"], seen[1]["at"]);
  const auto block = rows(*book, "SELECT prompt, status, last_execution_result, updated_at FROM zir_action_blocks");
  // The prompt was passed as nullopt and keeps its value.
  EXPECT_EQ(block[0]["prompt"], "p");
  EXPECT_EQ(block[0]["status"], "completed");
  EXPECT_EQ(block[0]["last_execution_result"], "42");
  EXPECT_EQ(block[0]["updated_at"], seen[0]["at"]);
  // An id that matches nothing changes nothing and is no error.
  run(book->update_zir_action_block("nope", std::string("x"), std::nullopt, std::nullopt, std::nullopt));
}

// ---- document writes

TEST_F(BookStore, CreateScaffoldsStoresDefaultsAndUpdateMergesOverTheRow) {
  auto book = open(path());
  // With no content given, the stored body is the scaffold alone.
  const SqliteDoc created = run(book->create_document("A&B", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_TRUE(quenlor::is_uuid_v4_text(created.id));
  EXPECT_EQ(created.content, R"(<h1 dir="auto" style="text-align: center">A&amp;B</h1><toc></toc><p dir="auto"></p>)");
  EXPECT_EQ(created.tags, "[]");
  // Both columns of a new document take the same time, so equality marks a document not yet
  // updated.
  EXPECT_EQ(created.created_at, created.updated_at);
  EXPECT_NE(created.created_at.find("+00:00"), std::string::npos);
  // The returned value must equal the stored row in each field, so callers need not read it back.
  EXPECT_EQ(run(book->get_doc(created.id)), created);
  // An omitted workspace or project is stored as NULL, not as an empty string; the filters treat
  // the two differently.
  const auto nulls = rows(*book, "SELECT workspace IS NULL AND project IS NULL AS n FROM docs");
  EXPECT_EQ(nulls[0]["n"], 1);
  // Titles need not be unique; a second document with the same title gets its own id.
  const SqliteDoc second = run(book->create_document("A&B", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_NE(second.id, created.id);

  // Only the title: the body keeps its old heading.
  const SqliteDoc renamed = run(book->update_document(created.id, std::string("New"), std::nullopt, std::nullopt,
                                                      std::nullopt));
  EXPECT_EQ(renamed.title, "New");
  // A change of title alone does not touch the content, so the heading in the body still reads
  // A&amp;B.
  EXPECT_EQ(renamed.content, created.content);
  EXPECT_EQ(renamed.created_at, created.created_at);
  // Content with a new title is scaffolded with that title; tags and a
  // collection are written, an empty tag list as "[]".
  const SqliteDoc rewritten = run(book->update_document(created.id, std::string("T2"), std::string("<p>b</p>"),
                                                        std::vector<std::string>{"x", "y"}, std::string("")));
  // The content has no heading, so one is inserted from T2, the title given in the same call, not
  // from the stored title "New".
  EXPECT_EQ(rewritten.content, R"(<h1 dir="auto" style="text-align: center">T2</h1><toc></toc><p>b</p>)");
  EXPECT_EQ(rewritten.tags, R"(["x","y"])");
  EXPECT_EQ(rewritten.collection, std::string(""));
  EXPECT_EQ(run(book->get_doc(created.id)), rewritten);
  // With nothing given, the update keeps the stored values, including a collection that is an
  // empty string.
  const SqliteDoc kept = run(book->update_document(created.id, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(kept.tags, R"(["x","y"])");
  EXPECT_EQ(kept.collection, std::string(""));
  // An empty list is a value and clears the tags, whereas nullopt above kept them.
  EXPECT_EQ(run(book->update_document(created.id, std::nullopt, std::nullopt, std::vector<std::string>{},
                                      std::nullopt)).tags,
            "[]");
  // Updating needs an existing row and does not create one.
  EXPECT_EQ(run(failure_of(
                book->update_document("missing", std::string("x"), std::nullopt, std::nullopt, std::nullopt))),
            "Document not found");
}

// No action block table exists in a newly opened book, so the clean-up of blocks must not depend
// on it.
TEST_F(BookStore, DeletingWorksInABookThatNeverHadActionBlocks) {
  auto book = open(path());
  const SqliteDoc doc = run(book->create_document("t", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  run(book->delete_document(doc.id));
  EXPECT_EQ(run(book->get_doc(doc.id)), std::nullopt);
  // A second delete of the same id is reported as a failure, not passed over.
  EXPECT_EQ(run(failure_of(book->delete_document(doc.id))), "Document not found");
}

// Script rows carry just a block's id, so they can be tied to a document through its blocks alone.
TEST_F(BookStore, DeletingTakesTheBlocksAndTheirCachedScripts) {
  auto book = open(path());
  const SqliteDoc doc = run(book->create_document("t", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  const SqliteDoc other = run(book->create_document("o", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  run(book->ensure_action_block_table());
  // The store has not made the cache table in this book, so the test creates it with the one
  // column it needs.
  sql(*book, "CREATE TABLE zir_script_cache (action_id TEXT)");
  // b1 belongs to the document to be deleted and b2 to the other, which shows that nothing more is
  // removed.
  for (const auto& [block, owner] : {std::pair{"b1", doc.id}, std::pair{"b2", other.id}}) {
    sql(*book, "INSERT INTO zir_action_blocks (id, doc_id, prompt, created_at, updated_at) VALUES (?, ?, 'p', 'c', 'u')",
        JsonValue::array({block, owner}));
    sql(*book, "INSERT INTO zir_script_cache VALUES (?)", JsonValue::array({block}));
  }
  run(book->delete_document(doc.id));
  // One block is left, and the cached script below shows that the survivor is b2.
  EXPECT_EQ(rows(*book, "SELECT id FROM zir_action_blocks").size(), 1u);
  const auto cache = rows(*book, "SELECT action_id FROM zir_script_cache");
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache[0]["action_id"], "b2");
}

// The query's own % and _ act as wildcards, and a match may lie anywhere in the title or content.
TEST_F(BookStore, SearchIsLikeWithItsWildcardsAndAsciiCaseOnly) {
  auto book = open(path());
  insert_doc(*book, "a", "<p>price 50% off</p>", "2024-01-01T00:00:03+00:00", "W", "P", "Alpha");
  insert_doc(*book, "b", "<p>5000 shares</p>", "2024-01-01T00:00:02+00:00", "V", "P", "Beta");
  insert_doc(*book, "c", "<p>Ärger</p>", "2024-01-01T00:00:01+00:00", "W", "Q", "Gamma");
  using V = std::vector<std::string>;
  // Leaves out the scope by default and compares ids, newest document first.
  const auto search = [&](const std::string& query, std::optional<std::string> w = std::nullopt,
                          std::optional<std::string> p = std::nullopt) {
    return ids_of(run(book->search_documents(query, w, p)));
  };
  EXPECT_EQ(search(""), (V{"a", "b", "c"}));
  // The % matches any run of characters, so "50%" finds "50% off" and also "5000".
  EXPECT_EQ(search("50%"), (V{"a", "b"}));
  // The _ stands for exactly one character: "500" within "5000" fits, while "50%" in the first
  // document does not.
  EXPECT_EQ(search("5_0"), (V{"b"}));
  EXPECT_EQ(search("ALPHA"), (V{"a"}));
  // SQLite's LIKE ignores case for ASCII letters alone, so ä does not match Ä, though ALPHA
  // matched Alpha.
  EXPECT_EQ(search("ärger"), (V{}));
  EXPECT_EQ(search("", std::nullopt, std::string("P")), (V{"a", "b"}));
  EXPECT_EQ(search("", std::string("W"), std::string("Q")), (V{"c"}));
}

// ---- diagrams and watchlist references

struct DiagramCase {
  // Labels the case in failure output.
  const char* what;
  const char* html;
  std::vector<std::tuple<std::string, std::string, std::string>> expected;  // id, name, data as compact JSON
};

// A diagram is a div with the exact class, an id and data that parses as JSON. One that falls
// short is left out without affecting its neighbours.
TEST(BookDiagrams, ElementsAreReadAsTheEditorWroteThem) {
  // An attribute named data wins over data-data even when empty. Percent decoding keeps malformed
  // pairs, so 5%zz%41 becomes 5%zzA, but %ff%41 would give invalid UTF-8 and stays undecoded as a
  // whole. References left after HTML parsing are decoded once more: a&amp;amp;lt;b is parsed to
  // a&amp;lt;b and ends as a<b, which needs &amp; to be replaced before &lt;.
  const std::vector<DiagramCase> cases = {
      {"no element", "<p>excalidraw</p>", {}},
      {"no data-id: skipped", R"(<div class="excalidraw" data-data="{}"></div>)", {}},
      {"empty data-id kept, no name Untitled", R"(<div class="excalidraw" data-id="" data-data="[1]"></div>)",
       {{"", "Untitled", "[1]"}}},
      {"empty name kept", R"(<div class="excalidraw" data-id="g" data-name="" data-data="1"></div>)",
       {{"g", "", "1"}}},
      {"data over data-data", R"(<div class="excalidraw" data-id="g" data="2" data-data="3"></div>)", {{"g", "Untitled", "2"}}},
      {"an empty data is no JSON", R"(<div class="excalidraw" data-id="g" data="" data-data="3"></div>)", {}},
      {"neither attribute", R"(<div class="excalidraw" data-id="g"></div>)", {}},
      {"the class among others", R"(<div class="a  excalidraw	b" data-id="g" data-data="4"></div>)",
       {{"g", "Untitled", "4"}}},
      {"no other element or class", R"(<span class="excalidraw" data-id="s" data-data="1"></span><div class="Excalidraw" data-id="u" data-data="1"></div>)", {}},
      {"percent-encoded in full", R"(<div class="excalidraw" data-id="g" data-data="%7B%22k%22%3A%22v%20w%22%2C%22a%22%3A1%7D"></div>)",
       {{"g", "Untitled", R"({"k":"v w","a":1})"}}},
      {"a % without two digits stays", R"(<div class="excalidraw" data-id="g" data-data="{&quot;p&quot;:&quot;5%zz%41&quot;}"></div>)",
       {{"g", "Untitled", R"({"p":"5%zzA"})"}}},
      {"invalid UTF-8 after decoding: undecoded", R"(<div class="excalidraw" data-id="g" data-data="{&quot;p&quot;:&quot;%ff%41&quot;}"></div>)",
       {{"g", "Untitled", R"({"p":"%ff%41"})"}}},
      {"&quot; left by double encoding", R"(<div class="excalidraw" data-id="g" data-data="{&amp;quot;t&amp;quot;:&amp;quot;a&amp;amp;lt;b&amp;quot;}"></div>)",
       {{"g", "Untitled", R"({"t":"a<b"})"}}},
      {"not JSON: left out, the next kept", R"(<div class="excalidraw" data-id="x" data-data="{"></div><div class="excalidraw" data-id="y" data-name="N" data-data="{&quot;b&quot;:1,&quot;a&quot;:2}"></div>)",
       {{"y", "N", R"({"b":1,"a":2})"}}},
      {"spelled by character references", R"(<div class="&#101;xcalidraw" data-id="r" data-data="5"></div>)",
       {{"r", "Untitled", "5"}}},
  };
  for (const auto& c : cases) {
    // Extraction works on the id and content of a document in memory, so no database is opened.
    SqliteDoc doc;
    doc.id = "doc";
    doc.content = c.html;
    std::vector<std::tuple<std::string, std::string, std::string>> got;
    for (const ExcalidrawDiagram& d : SqliteResourceManager::extract_excalidraw_diagrams(doc)) {
      EXPECT_EQ(d.doc_id, "doc");
      // The compact dump makes the JSON comparable as text and shows that keys keep their written
      // order, as in {"b":1,"a":2}.
      got.emplace_back(d.id, d.name, d.data.dump());
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// Two documents may hold the same diagram id, for instance after copying; the lookup must then
// give one definite answer.
TEST_F(BookStore, TheLaterUpdatedDocumentWinsASharedDiagramId) {
  auto book = open(path());
  insert_doc(*book, "old", R"(<div class="excalidraw" data-id="g" data-data="1"></div>)", "2024-01-01T00:00:01+00:00");
  insert_doc(*book, "new", R"(<div class="excalidraw" data-id="g" data-data="2"></div>)", "2024-01-01T00:00:02+00:00");
  const auto found = run(book->get_excalidraw("g"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->doc_id, "new");
  // The data tells the two apart: 2 comes from the newer document and 1 from the older.
  EXPECT_EQ(found->data, 2);
  // Diagram ids are case-sensitive.
  EXPECT_FALSE(run(book->get_excalidraw("G")));
}

// The element's name does not matter: span, p and i all count.
TEST_F(BookStore, WatchlistReferencesAreDistinctAndMatchedExactly) {
  auto book = open(path());
  // w1 occurs twice here and w2 again in the next document, yet each is returned once.
  insert_doc(*book, "a", R"(<span data-type="watchlist" data-id="w1"></span><p data-type="watchlist" data-id="w2"></p><i data-type="watchlist" data-id="w1"></i>)", "1");
  // The capital W in the type excludes w3, and an empty id is dropped.
  insert_doc(*book, "b", R"(<div data-type="watchlist" data-id="w2"></div><div data-type="Watchlist" data-id="w3"></div><div data-type="watchlist" data-id=""></div>)", "2");
  // Single-quoted attributes do not match, so w4 is absent from the result.
  insert_doc(*book, "c", R"(<div data-type='watchlist' data-id='w4'></div>)", "3");
  EXPECT_EQ(run(book->get_referenced_watchlist_ids()), (std::vector<std::string>{"w1", "w2"}));
  // Both calls fail without a connection, whereas the resource catalogue of a closed book is just
  // empty.
  SqliteResourceManager closed;
  EXPECT_EQ(run(failure_of(closed.get_referenced_watchlist_ids())), "Database not connected");
  EXPECT_EQ(run(failure_of(closed.get_excalidraw("g"))), "Database not connected");
}

}  // namespace

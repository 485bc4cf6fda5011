/*
 * Serves the chat history of past sessions from the document store. Scope documents tie a session
 * to a workspace and project; the queries first collect session ids from them and then look those
 * ids up in the sessions or rollout collections, joining by hand. Every operation opens the store
 * through open_db, whose first success also starts the background purge of old raw-reasoning
 * items. Reads go through find_all, which skips unreadable documents and turns a store failure
 * into an error result. The scope cache is the state shared between calls and is reached under its
 * lock.
 */
#include "vesko/memory/recall/recall_memory.h"

#include <bson/bson.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <limits>
#include <thread>

#include "common/codec/codec_error.h"
#include "common/log/log.h"
#include "common/utc_text.h"
#include "ordano/model/models_cache.h"
#include "ordano/records/rollout.h"
#include "ordano/rollout/session_store.h"
#include "vesko/agents/error.h"

namespace vesko {

namespace {

using quenlor::codec::BsonDocument;
using quenlor::docstore::DocStoreError;
using quenlor::docstore::DocumentStore;

constexpr std::string_view kScopes = ordano::kSessionScopesCollection;
constexpr std::string_view kSessions = ordano::kSessionsCollection;
constexpr std::string_view kRolloutItems = ordano::kRolloutItemsCollection;

// Bounds, in documents, for the growing read in get_last_n_messages: a window starts at this size
// or larger and doubles up to kLastWindow, after which the whole session is read.
constexpr std::size_t kFirstWindow = 512;
constexpr std::size_t kLastWindow = 32768;

// Passes the key's length too, since a string_view need not end in a NUL.
void append_text(BsonDocument& out, std::string_view key, std::string_view text) {
  bson_append_utf8(out.get(), key.data(), static_cast<int>(key.size()), text.data(), static_cast<int>(text.size()));
}

// A filter with one condition; a further append_text on the result adds another, and a document
// must then meet both.
BsonDocument equals(std::string_view key, std::string_view text) {
  BsonDocument filter;
  append_text(filter, key, text);
  return filter;
}

// {key: {"$in": [texts]}}
BsonDocument one_of(std::string_view key, const std::vector<std::string>& texts) {
  BsonDocument filter;
  bson_t in, array;
  bson_append_document_begin(filter.get(), key.data(), static_cast<int>(key.size()), &in);
  bson_append_array_begin(&in, "$in", 3, &array);
  // BSON arrays are documents keyed "0", "1", and so on, hence the index texts. The array has to
  // be ended before the object around it, as libbson builds children inside their open parent.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string index = std::to_string(i);
    bson_append_utf8(&array, index.c_str(), static_cast<int>(index.size()), texts[i].data(),
                     static_cast<int>(texts[i].size()));
  }
  bson_append_array_end(&in, &array);
  bson_append_document_end(filter.get(), &in);
  return filter;
}

// Turns the exception for malformed text into no value, so one odd stored id does not fail a whole
// listing.
std::optional<RecallId> parse_id(const std::string& text) {
  try {
    return RecallId::from_string(text);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

RecallTime now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

// An empty text counts as white space too, because all_of is true for an empty range.
bool only_white_space(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// The readable documents of a find; a find that cannot run is the query's
// failure.
template <class Record, class Read>
Result<std::vector<Record>, VeskoError> find_all(DocumentStore& db, std::string_view collection,
                                                 const BsonDocument& filter, Read read,
                                                 const quenlor::docstore::FindOptions& options = {},
                                                 std::size_t* found = nullptr) {
  try {
    auto cursor = db.find(collection, filter, options);
    std::vector<Record> out;
    // Counts what the store returned, readable or not, and so can exceed out.size().
    // get_last_n_messages needs this number to tell a short window from one with skipped
    // documents.
    std::size_t n = 0;
    while (auto document = cursor.next()) {
      ++n;
      try {
        out.push_back(read(*document));
      } catch (const quenlor::codec::CodecError&) {
        // Unreadable: skipped.
      }
    }
    if (found) *found = n;
    return out;
  } catch (const DocStoreError& e) {
    return recall_database_error(std::string("Kevro query failed: ") + e.what());
  }
}

// The cursor is applied before the conversion, so `n` counts messages from what lies before the
// cursor. Taking the documents by value lets this function sort and erase freely.
std::vector<RecallMessage> messages_of(std::vector<RolloutItemDocument> documents, const std::optional<MessageId>& cursor,
                                       std::size_t n) {
  sort_rollout_items_desc(documents);
  apply_rollout_cursor(documents, cursor);
  return rollout_docs_to_messages(documents, n);
}

}  // namespace

// Named types and functions for what the coroutines below hold across a
// suspension (their frames must not hold types without linkage).
namespace recall_detail {

// An absent time becomes the empty text, which sorts below every other and so comes last in a
// newest-first list. The view points into `d` and must not outlive it.
std::string_view updated_text(const SessionDocumentLight& d) {
  return d.updated_at ? std::string_view(*d.updated_at) : std::string_view();
}

// Reads rollout documents, each one with an ObjectId once per recall: a
// wider window reads the items of the narrower one again.
struct CachedItemReader {
  // Owned by the caller, which must keep the map alive as long as the reader; the pointer also
  // lets copies of the reader share one map.
  std::map<ObjectIdBytes, RolloutItemDocument>* decoded;
  RolloutItemDocument operator()(const BsonDocument& document) const {
    bson_iter_t it;
    if (bson_iter_init_find(&it, document.get(), "_id") && BSON_ITER_HOLDS_OID(&it)) {
      ObjectIdBytes key;
      std::memcpy(key.data(), bson_iter_oid(&it)->bytes, 12);
      if (const auto found = decoded->find(key); found != decoded->end()) return found->second;
      // The document is decoded before the map is touched, so one that throws leaves no entry and
      // is tried again in the next window.
      return decoded->emplace(key, read_rollout_item(document)).first->second;
    }
    // Without an ObjectId there is no key to remember the item by, so it is decoded on each read.
    return read_rollout_item(document);
  }
};

}  // namespace recall_detail

VeskoError recall_database_error(std::string text) {
  return VeskoError::text(VeskoError::Kind::DatabaseError, std::move(text));
}

// Stored times are compared as text, so the cursor's time must be written the way the recorder
// writes it. Text that is no RFC 3339 time is returned unchanged and takes part in the comparison
// as it is.
std::string cursor_time_in_stored_form(const std::string& time) {
  const auto at = ordano::parse_rfc3339(time);
  if (!at) return time;
  return ordano::recording_timestamp(at->time_since_epoch().count());
}

RecallMemory::RecallMemory(std::filesystem::path db_path, std::chrono::milliseconds purge_delay)
    : db_path_(std::move(db_path)), purge_delay_(purge_delay) {}

// Any standard exception from opening becomes a DatabaseError result. The purge flag is changed
// with an atomic exchange, so of several callers at once only one starts the thread, and since a
// failed open returns earlier, a later successful one still starts it.
boost::asio::awaitable<Result<std::shared_ptr<DocumentStore>, VeskoError>> RecallMemory::open_db() {
  std::shared_ptr<DocumentStore> db;
  try {
    db = ordano::open_sessions_db(db_path_);
  } catch (const std::exception& e) {
    co_return recall_database_error(std::string("Failed to open Kevro: ") + e.what());
  }
  // The store keeps no named indexes, so the old ones have nothing to drop;
  // the purge runs once per instance.
  if (!legacy_cleanup_started_.exchange(true)) spawn_legacy_raw_reasoning_purge(db, purge_delay_);
  co_return db;
}

boost::asio::awaitable<Result<std::monostate, VeskoError>> RecallMemory::set_session_scope(const RecallId& session,
                                                                                           const RecallId& workspace,
                                                                                           const RecallId& project) {
  // The lock is held to the end, across the database work, so two registrations cannot mix their
  // delete and insert steps. It also keeps the reference into the map below valid.
  auto cache = co_await scope_cache_.lock();
  const std::string session_text = session.to_string();
  auto& sessions = (*cache)[{workspace, project}];
  // Registering the same session twice leaves one entry. The cache is updated before the store is
  // opened, so it holds the session even when opening fails.
  if (std::find(sessions.begin(), sessions.end(), session_text) == sessions.end()) sessions.push_back(session_text);
  auto db = co_await open_db();
  if (!db.ok()) co_return std::move(db).error();
  // Best effort: the registration reports only an opening failure.
  try {
    // Removes earlier scopes of the session in whatever workspace or project they name, so that
    // the insert below replaces them. If this fails the insert is still tried, and two scopes may
    // then stand; the readers remove repeated ids.
    db.value()->delete_many(kScopes, equals("session_id", session_text));
  } catch (const DocStoreError& e) {
    quenlor::log::warn(std::string("Kevro delete failed: ") + e.what());
  }
  try {
    db.value()->insert_one(kScopes, session_scope_to_bson({std::nullopt, session_text, workspace.to_string(),
                                                           project.to_string()}));
  } catch (const DocStoreError& e) {
    quenlor::log::warn(std::string("Kevro insert failed: ") + e.what());
  }
  co_return std::monostate{};
}

boost::asio::awaitable<Result<std::vector<RecallId>, VeskoError>> RecallMemory::list_scoped_workspace_ids() {
  auto db = co_await open_db();
  if (!db.ok()) co_return std::move(db).error();
  auto scopes = find_all<SessionScopeDocument>(*db.value(), kScopes, BsonDocument(), read_session_scope);
  if (!scopes.ok()) co_return std::move(scopes).error();
  std::vector<RecallId> ids;
  for (const auto& scope : scopes.value()) {
    if (auto id = parse_id(scope.workspace_id)) ids.push_back(*id);
  }
  // std::unique drops only neighbouring repeats, so the sort must come first: B, A, B becomes A,
  // B, B and then A, B.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  co_return ids;
}

boost::asio::awaitable<Result<std::size_t, VeskoError>> RecallMemory::delete_workspace_conversations(
    const RecallId& workspace) {
  {
    // The inner block releases the lock before the store is opened, so the slower database work
    // does not hold up other users of the cache.
    auto cache = co_await scope_cache_.lock();
    std::erase_if(*cache, [&](const auto& entry) { return entry.first.first == workspace; });
  }
  auto db = co_await open_db();
  if (!db.ok()) co_return std::move(db).error();
  const BsonDocument filter = equals("workspace_id", workspace.to_string());
  // The session ids must be read before the scopes are deleted, because the scopes are what links
  // the workspace to its sessions.
  auto scopes = find_all<SessionScopeDocument>(*db.value(), kScopes, filter, read_session_scope);
  if (!scopes.ok()) co_return std::move(scopes).error();
  std::vector<std::string> sessions;
  for (auto& scope : scopes.value()) sessions.push_back(std::move(scope.session_id));
  std::sort(sessions.begin(), sessions.end());
  sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
  try {
    db.value()->delete_many(kScopes, filter);
    // With no sessions there is nothing further to delete, and no query with an empty $in list is
    // sent.
    if (sessions.empty()) co_return std::size_t{0};
    const BsonDocument of_sessions = one_of("session_id", sessions);
    db.value()->delete_many(kRolloutItems, of_sessions);
    db.value()->delete_many(kSessions, of_sessions);
  } catch (const DocStoreError& e) {
    co_return recall_database_error(std::string("Kevro delete failed: ") + e.what());
  }
  // The number of distinct session ids found in the scopes, not of documents removed.
  co_return sessions.size();
}

// Returns the ids as stored text, sorted and without repeats. list_conversations relies on that
// order for its binary search, so the sort is part of the contract.
boost::asio::awaitable<Result<std::vector<std::string>, VeskoError>> RecallMemory::scoped_session_ids(
    DocumentStore& db, const RecallId& workspace, const RecallId& project) {
  BsonDocument filter = equals("workspace_id", workspace.to_string());
  append_text(filter, "project_id", project.to_string());
  auto scopes = find_all<SessionScopeDocument>(db, kScopes, filter, read_session_scope);
  if (!scopes.ok()) co_return std::move(scopes).error();
  std::vector<std::string> ids;
  for (auto& scope : scopes.value()) ids.push_back(std::move(scope.session_id));
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  co_return ids;
}

boost::asio::awaitable<Result<ConversationsPage, VeskoError>> RecallMemory::list_conversations(
    const RecallId& workspace, const RecallId& project, std::size_t limit, std::optional<std::string> cursor) {
  auto db = co_await open_db();
  if (!db.ok()) co_return std::move(db).error();
  auto ids = co_await scoped_session_ids(*db.value(), workspace, project);
  if (!ids.ok()) co_return std::move(ids).error();
  // Used for the log line only; when the count fails it stays 0 and the listing goes on.
  std::size_t total = 0;
  try {
    total = db.value()->count(kScopes, BsonDocument());
  } catch (const DocStoreError&) {
  }
  quenlor::log::info("list_conversations: workspace=" + workspace.to_string() + " project=" + project.to_string() +
                     " scope_filter_hits=" + std::to_string(ids.value().size()) +
                     " total_scopes_in_db=" + std::to_string(total));
  ConversationsPage page;
  if (ids.value().empty()) co_return page;

  std::string time_part, session_part;
  // A cursor has the form time|session and is split at the first bar. One without a bar, or with
  // either side empty, is ignored, and the listing starts from the newest conversation.
  if (cursor) {
    if (const auto bar = cursor->find('|'); bar != std::string::npos) {
      time_part = cursor->substr(0, bar);
      session_part = cursor->substr(bar + 1);
    }
  }
  auto sessions =
      find_all<SessionDocumentLight>(*db.value(), kSessions, one_of("session_id", ids.value()), read_session_light);
  if (!sessions.ok()) co_return std::move(sessions).error();
  auto& documents = sessions.value();
  std::erase_if(documents, [&](const SessionDocumentLight& d) {
    return !std::binary_search(ids.value().begin(), ids.value().end(), d.session_id);
  });
  using recall_detail::updated_text;
  // Newest first, and for equal times the greater session id first. The id makes the order total
  // for distinct sessions, which the cursor needs to resume at an exact place.
  std::stable_sort(documents.begin(), documents.end(), [&](const SessionDocumentLight& a, const SessionDocumentLight& b) {
    if (updated_text(a) != updated_text(b)) return updated_text(a) > updated_text(b);
    return a.session_id > b.session_id;
  });
  if (!time_part.empty() && !session_part.empty()) {
    // The cursor's time in the stored form, so that equal times compare
    // equal and a conversation of the same millisecond is not skipped.
    const std::string after = cursor_time_in_stored_form(time_part);
    std::erase_if(documents, [&](const SessionDocumentLight& d) {
      const std::string_view u = updated_text(d);
      // Keeps what comes strictly after the cursor in the sort order above; the two must change
      // together. With a cursor at time T and session "m", an entry at T with "k" stays, while "m"
      // itself and "z" at T go.
      return !(u < after || (u == after && d.session_id < session_part));
    });
  }
  // Taken once, so all conversations on the page without a readable time show the same one.
  const RecallTime listed = now();
  for (std::size_t i = 0; i < documents.size() && i < limit; ++i) {
    const auto& d = documents[i];
    ConversationSummary summary;
    summary.session_id = d.session_id;
    // A missing or blank last message leaves the summary's field unset, but the conversation is
    // still listed.
    if (d.last_message && !only_white_space(*d.last_message)) summary.last_message = d.last_message;
    const auto at = d.updated_at ? ordano::parse_rfc3339(*d.updated_at) : std::nullopt;
    summary.updated_at = at ? *at : listed;
    page.items.push_back(std::move(summary));
  }
  // `documents` holds only what the cursor left, so with 25 of them and a limit of 10 the page has
  // ten items and a next cursor, while with 5 it has no cursor. A limit of 0 gives no items and no
  // cursor either.
  if (documents.size() > page.items.size() && !page.items.empty()) {
    const auto& last = page.items.back();
    page.next_cursor = quenlor::rfc3339_with_offset(last.updated_at) + "|" + last.session_id;
  }
  co_return page;
}

boost::asio::awaitable<Result<std::optional<RecallId>, VeskoError>> RecallMemory::latest_nonempty_session_id(
    const RecallId& workspace, const RecallId& project) {
  auto db = co_await open_db();
  if (!db.ok()) co_return std::move(db).error();
  auto ids = co_await scoped_session_ids(*db.value(), workspace, project);
  if (!ids.ok()) co_return std::move(ids).error();
  if (ids.value().empty()) co_return std::optional<RecallId>();
  auto sessions =
      find_all<SessionDocumentLight>(*db.value(), kSessions, one_of("session_id", ids.value()), read_session_light);
  if (!sessions.ok()) co_return std::move(sessions).error();
  // Points into the result of the query, which must stay alive until the id has been read from it.
  const SessionDocumentLight* kept = nullptr;
  for (const auto& d : sessions.value()) {
    const std::string_view u = d.updated_at ? std::string_view(*d.updated_at) : std::string_view();
    const std::string_view k = kept && kept->updated_at ? std::string_view(*kept->updated_at) : std::string_view();
    // The first document is taken even without a time, since an empty text is not greater than an
    // empty text. Later ones need a strictly greater time, so on a tie the one the store returned
    // first stays.
    if (!kept || u > k) kept = &d;
  }
  if (!kept) co_return std::optional<RecallId>();
  // Gives no id, rather than an error, when the chosen session's id is not a UUID.
  co_return parse_id(kept->session_id);
}

boost::asio::awaitable<Result<RecalledMessages, VeskoError>> RecallMemory::get_last_n_messages(
    const RecallId& workspace, const RecallId& project, std::optional<RecallId> session, std::size_t n,
    std::optional<MessageId> cursor) {
  auto db = co_await open_db();
  if (!db.ok()) co_return std::move(db).error();
  RecalledMessages out;
  if (session) {
    out.session_id = session;
  } else {
    auto latest = co_await latest_nonempty_session_id(workspace, project);
    if (!latest.ok()) co_return std::move(latest).error();
    out.session_id = latest.value();
  }
  if (out.session_id) {
    const BsonDocument filter = equals("session_id", out.session_id->to_string());
    BsonDocument by_sequence;
    // The -1 sorts descending, so a limit on the find keeps the newest items and not the oldest.
    bson_append_int32(by_sequence.get(), "sequence", 8, -1);
    // A window of the newest items; items read by an earlier window are
    // not decoded again.
    std::map<ObjectIdBytes, RolloutItemDocument> decoded;
    const recall_detail::CachedItemReader read_cached{&decoded};
    // Starts from 64 items per wanted message, but at least kFirstWindow: n = 5 gives 512, n = 20
    // gives 1280. The division tests for overflow before the product is formed, and a larger n
    // asks for the greatest possible window.
    std::size_t window = n > std::numeric_limits<std::size_t>::max() / 64 ? std::numeric_limits<std::size_t>::max()
                                                                          : std::max(kFirstWindow, n * 64);
    bool finished = false;
    while (true) {
      quenlor::docstore::FindOptions options;
      options.sort = by_sequence;
      options.limit = window;
      std::size_t found = 0;
      auto documents = find_all<RolloutItemDocument>(*db.value(), kRolloutItems, filter, read_cached, options, &found);
      if (!documents.ok()) co_return std::move(documents).error();
      // Rebuilt from the start for every window, replacing the earlier result, because older items
      // can lengthen the first message or change where the list begins.
      out.messages = messages_of(std::move(documents).value(), cursor, n);
      const bool has_human = std::any_of(out.messages.begin(), out.messages.end(),
                                         [](const RecallMessage& m) { return m.role == MessageRole::Human; });
      // Stops when the window gave enough messages with a Human one among them, or when the store
      // had fewer items than asked for, so a wider window would bring nothing new. The raw count
      // is compared because unreadable items would make a full window look short.
      if ((has_human && out.messages.size() >= n) || found < window) {
        finished = true;
        break;
      }
      // For n = 20 the windows are 1280, 2560, 5120, 10240, 20480 and 32768. A window that starts
      // above the bound, as with n = 1000 and 64000 items, is read once and not widened.
      if (window >= kLastWindow) break;
      window = std::min(window * 2, kLastWindow);
    }
    // The largest window was full and still not enough, so the session is read without a window.
    // Items with an ObjectId that were decoded before come from the map.
    if (!finished) {
      quenlor::docstore::FindOptions options;
      options.sort = by_sequence;
      auto documents = find_all<RolloutItemDocument>(*db.value(), kRolloutItems, filter, read_cached, options);
      if (!documents.ok()) co_return std::move(documents).error();
      out.messages = messages_of(std::move(documents).value(), cursor, n);
    }
  }
  // The level is tested first because building the debug text walks every message, which would be
  // wasted work with info logging off.
  if (quenlor::log::enabled(quenlor::log::Level::info)) {
    quenlor::log::info(">>> Messages: " + debug_messages(out.messages));
  }
  co_return out;
}

boost::asio::awaitable<std::map<std::pair<RecallId, RecallId>, std::vector<std::string>>>
RecallMemory::scope_cache_snapshot() {
  auto cache = co_await scope_cache_.lock();
  // Hands out a copy made under the lock, so the caller can read it while other calls change the
  // cache.
  co_return *cache;
}

void RecallMemory::spawn_legacy_raw_reasoning_purge(std::shared_ptr<DocumentStore> db, std::chrono::milliseconds delay) {
  // The thread is detached and captures only the store pointer and the delay, not the
  // RecallMemory, so it may outlive the object; the shared pointer keeps the store alive until the
  // purge ends. The outer catch is needed because an exception leaving a thread ends the program.
  std::thread([db = std::move(db), delay] {
    try {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      // Its failure is logged by the purge; nobody waits for the outcome.
      (void)purge_legacy_raw_reasoning(*db);
    } catch (...) {
    }
  }).detach();
}

Result<std::size_t, VeskoError> RecallMemory::purge_legacy_raw_reasoning(DocumentStore& db) {
  // The dotted keys reach into the nested item, and both conditions must hold, so other event
  // messages are left alone.
  BsonDocument filter = equals("item.type", "event_msg");
  append_text(filter, "item.payload.type", "agent_reasoning_raw_content");
  const auto started = std::chrono::steady_clock::now();
  try {
    const std::size_t purged = db.delete_many(kRolloutItems, filter);
    // A purge that finds nothing stays silent, as it is started anew by each RecallMemory
    // instance.
    if (purged > 0) {
      quenlor::log::info("purged " + std::to_string(purged) + " legacy raw-reasoning rollout items in " +
                         duration_text(std::chrono::steady_clock::now() - started));
    }
    return purged;
  } catch (const DocStoreError& e) {
    // Logged here as well as returned, because the background thread drops the result.
    quenlor::log::warn(std::string("legacy raw-reasoning purge failed: ") + e.what());
    return recall_database_error(std::string("Kevro delete failed: ") + e.what());
  }
}

}  // namespace vesko

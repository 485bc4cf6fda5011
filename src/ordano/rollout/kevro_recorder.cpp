#include "ordano/rollout/kevro_recorder.h"

#include <bson/bson.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <variant>

#include <boost/asio/post.hpp>

#include "common/async/async_mutex.h"
#include "common/async/blocking_pool.h"
#include "common/async/shared_one_shot.h"
#include "common/log/log.h"
#include "ordano/common/unicode_text.h"
#include "ordano/rollout/git_info.h"
#include "ordano/rollout/policy.h"
#include "ordano/rollout/rollout_error.h"
#include "ordano/rollout/session_store.h"

namespace ordano {


namespace {

using quenlor::codec::BsonDocument;
using quenlor::docstore::DocumentStore;

// The first `count` characters (Unicode scalar values) of `text`.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) next_code_point(text, at);
  return std::string(text.substr(0, at));
}

// Takes out the first block from `open` to the first `close`, when both
// are there and in that order.
void remove_first_block(std::string& text, std::string_view open, std::string_view close) {
  const std::size_t start = text.find(open);
  const std::size_t end = text.find(close);
  if (start == std::string::npos || end == std::string::npos || start > end) return;
  text.erase(start, end + close.size() - start);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  bool in_space = false;
  while (at < text.size()) {
    const std::size_t start = at;
    const char32_t cp = next_code_point(text, at);
    if (is_unicode_white_space(cp)) {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out.push_back(' ');
    in_space = false;
    out.append(text.substr(start, at - start));
  }
  return out;
}

// The numbers of one session's items. A session may have two recorders
// at once in a process (resumed again while it still records): they share
// one count, taken under its lock from numbering a batch to storing it, so
// no number is given twice and the numbers follow the order of storing.
struct SessionNumbering {
  std::mutex mutex;
  std::uint64_t next = 0;  // under `mutex`
};

// The count of `session_id` in `db` that the session's live recorders
// share, made from `found` (the number the store says comes next) when
// there is none, else moved on to it if the store is ahead.
std::shared_ptr<SessionNumbering> share_numbering(const DocumentStore& db, const ConversationId& session_id,
                                                  std::uint64_t found) {
  static auto* mutex = new std::mutex;
  static auto* live = new std::map<std::string, std::weak_ptr<SessionNumbering>>;
  std::lock_guard lock(*mutex);
  std::erase_if(*live, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = (*live)[db.folder().native() + '\0' + session_id.to_string()];
  if (auto shared = slot.lock()) {
    std::lock_guard counting(shared->mutex);
    shared->next = std::max(shared->next, found);
    return shared;
  }
  auto made = std::make_shared<SessionNumbering>();
  made->next = found;
  slot = made;
  return made;
}

struct WriterState {
  std::string session_document_id;  // its _id: updated by key, not by a scan
  std::uint64_t next_sequence = 0;  // what the start-up found; then `numbering`
  std::shared_ptr<SessionNumbering> numbering;
  std::optional<std::string> first_user_message;
  std::optional<std::string> title;
};

std::string lead_in(std::string_view lead, const std::exception& e) { return std::string(lead) + e.what(); }

// What the session list shows, in the order the update sets it.
void touch_session(DocumentStore& db, const ConversationId& session_id, const std::string& document_id,
                   const std::optional<std::string>& preview,
                   const std::optional<std::string>& first_user_message, const std::optional<std::string>& title) {
  BsonDocument set;
  quenlor::codec::append_bson(set, "updated_at", store_timestamp(std::chrono::system_clock::now()));
  const std::optional<std::string>& last = title ? title : preview;
  if (last) quenlor::codec::append_bson(set, "last_message", *last);
  if (first_user_message) quenlor::codec::append_bson(set, "first_user_message", *first_user_message);
  if (title) quenlor::codec::append_bson(set, "title", *title);
  BsonDocument update;
  bson_append_document(update.get(), "$set", 4, set.get());
  if (!document_id.empty()) {
    db.update_by_id(kSessionsCollection, document_id, update);
  } else {
    db.update_one(kSessionsCollection, session_filter(session_id), update);
  }
}

// A batch's item documents go to the store in one commit: all of them or,
// when the store fails, none. Called with the session's count locked.
void insert_items(DocumentStore& db, const std::vector<BsonDocument>& documents, WriterState& state) {
  if (documents.empty()) return;
  try {
    db.insert_many(kRolloutItemsCollection, documents);
  } catch (const std::exception& e) {
    throw RolloutIoError::other(lead_in("failed to insert item: ", e));
  }
  state.numbering->next += documents.size();
}

void record_batch(DocumentStore& db, const ConversationId& session_id, WriterState& state,
                  const std::vector<RolloutItem>& items) {
  const std::string batch_time = store_timestamp(std::chrono::system_clock::now());
  std::optional<std::string> preview, first_user_message, title;
  const auto has_first = [&] { return state.first_user_message || first_user_message; };
  const auto has_title = [&] { return state.title || title; };
  const auto take_first = [&](std::string_view text) {
    first_user_message = first_chars(text, kMaxFirstUserMessageChars);
    if (!has_title()) title = derive_title_from_first_user_message(*first_user_message);
  };
  const auto take_preview = [&](std::string_view text) {
    if (state.title) {
      preview = state.title;
    } else if (title) {
      preview = title;
    } else {
      preview = first_chars(text, kMaxFirstUserMessageChars);
    }
  };
  std::vector<BsonDocument> documents;
  std::unique_lock counting(state.numbering->mutex);
  for (const RolloutItem& item : items) {
    bool store = true;
    if (const auto* response = std::get_if<ResponseItem>(&item.value)) {
      if (!is_persisted_response_item(*response)) {
        store = false;
      } else if (const auto* message = std::get_if<ResponseItem::Message>(&response->value)) {
        if (!has_first()) {
          if (auto text = extract_real_user_text_from_response_item_message(message->role, message->content)) {
            take_first(*text);
          }
        }
      }
    } else if (const auto* event = std::get_if<EventMsg>(&item.value)) {
      if (!should_persist_event_msg(*event)) {
        store = false;
      } else if (const auto* user = std::get_if<UserMessageEvent>(&event->value)) {
        // Only what the user typed names the session; a message the
        // session made up (no typed length) is neither stored nor used.
        if (!user->metadata || !user->metadata->raw_prompt_length) {
          store = false;
        } else {
          const std::string_view text = trim_unicode_white_space(user->message);
          if (!text.empty()) {
            if (!has_first()) take_first(text);
            take_preview(text);
          }
        }
      } else if (const auto* agent = std::get_if<AgentMessageEvent>(&event->value)) {
        const std::string_view text = trim_unicode_white_space(agent->message);
        if (!text.empty()) take_preview(text);
      }
    }
    if (!store) continue;
    const std::uint64_t sequence = state.numbering->next + documents.size();
    try {
      documents.push_back(
          rollout_item_document_to_bson(RolloutItemDocument{std::nullopt, session_id, item, batch_time, sequence}));
    } catch (const std::exception& e) {
      // An item with no BSON form (a path that is not UTF-8) is left out:
      // closing the recorder for it would lose the rest of the session. A
      // number past what a document holds leaves no later item a number, so
      // that ends the batch, with the items before it stored all the same.
      if (sequence <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        const std::string_view kind = RolloutItem::union_table.alternatives[item.value.index()];
        quenlor::log::warn("rollout item not stored: it has no BSON form", {{"item", kind}, {"error", e.what()}});
        continue;
      }
      insert_items(db, documents, state);
      throw RolloutIoError::other(lead_in("failed to insert item: ", e));
    }
  }
  insert_items(db, documents, state);
  counting.unlock();
  try {
    touch_session(db, session_id, state.session_document_id, preview, first_user_message, title);
  } catch (const std::exception& e) {
    throw RolloutIoError::other(lead_in("failed to update session timestamp: ", e));
  }
  if (first_user_message) state.first_user_message = first_user_message;
  if (title) state.title = title;
}

WriterState start_new_session(DocumentStore& db, SessionMeta meta, const std::filesystem::path& cwd) {
  SessionDocument document;
  document.session_id = meta.id;
  document.git = collect_git_info(cwd);
  document.meta = std::move(meta);
  document.created_at = store_timestamp(std::chrono::system_clock::now());
  document.updated_at = document.created_at;
  WriterState state;
  try {
    state.session_document_id = db.insert_one(kSessionsCollection, session_document_to_bson(document));
  } catch (const std::exception& e) {
    throw RolloutIoError::other(lead_in("failed to insert session: ", e));
  }
  return state;
}

WriterState continue_session(DocumentStore& db, const ConversationId& session_id) {
  WriterState state;
  std::optional<quenlor::docstore::Cursor> cursor;
  try {
    BsonDocument sort;
    quenlor::codec::append_bson(sort, "sequence", std::int32_t{-1});
    cursor.emplace(db.find(kRolloutItemsCollection, session_filter(session_id), {std::move(sort), 1}));
  } catch (const std::exception& e) {
    throw RolloutIoError::other(lead_in("failed to query existing items: ", e));
  }
  try {
    if (auto last = cursor->next()) {
      state.next_sequence = rollout_item_document_from_bson(*last).sequence + 1;
    } else {
      state.next_sequence = 1;
    }
  } catch (const std::exception& e) {
    throw RolloutIoError::other(lead_in("failed to collect existing items: ", e));
  }
  // A session that keeps its title and first message does not derive them
  // again; a document that cannot be read leaves them to be derived.
  try {
    if (auto found = db.find_one(kSessionsCollection, session_filter(session_id))) {
      bson_iter_t id;
      if (bson_iter_init_find(&id, found->get(), "_id") && BSON_ITER_HOLDS_OID(&id)) {
        char hex[25];
        bson_oid_to_string(bson_iter_oid(&id), hex);
        state.session_document_id = hex;
      }
      const SessionDocument document = session_document_from_bson(*found);
      state.first_user_message = document.first_user_message;
      state.title = document.title;
    }
  } catch (const std::exception&) {
  }
  return state;
}

}  // namespace

// The writer is a lock rather than a thread of its own: every call waits
// for its batch to be stored anyway, so the batch is stored by the caller,
// one at a time, which spares two thread switches per batch. Only the
// start-up, which waits for git, runs elsewhere: on the blocking pool the
// recorder is made with, holding the recorder until it ends. Calls wait for
// it without holding their thread.
struct KevroRolloutRecorder::Inner {
  std::filesystem::path path;
  ConversationId session_id;
  std::shared_ptr<DocumentStore> db;
  quenlor::async::SharedOneShot<bool> started;  // false: the start-up failed
  quenlor::async::AsyncMutex writer;
  WriterState state;                            // under `writer`, once started
  std::atomic<bool> closed{false};              // shut down, or a batch failed
};

namespace {

void log_kevro_failure(std::string_view what, const std::exception& e) {
  quenlor::log::warn(what, {{"error", e.what()}});
}

// The start-up's call on the pool. It holds the recorder until it has ended,
// so the recorder never waits for it; one dropped unrun (a pool shut down
// before it) fails the start-up, so that no call waits for ever.
class KevroStartup {
 public:
  KevroStartup(std::shared_ptr<KevroRolloutRecorder::Inner> inner, std::optional<SessionMeta> meta,
               std::filesystem::path cwd)
      : inner_(std::move(inner)), meta_(std::move(meta)), cwd_(std::move(cwd)) {}
  KevroStartup(KevroStartup&&) = default;
  KevroStartup& operator=(KevroStartup&&) = delete;
  ~KevroStartup() {
    if (!inner_ || inner_->started.is_ready()) return;
    inner_->closed = true;
    inner_->started.set(false);
  }

  void operator()() {
    KevroRolloutRecorder::Inner& inner = *inner_;
    try {
      inner.state = meta_ ? start_new_session(*inner.db, std::move(*meta_), cwd_) : continue_session(*inner.db, inner.session_id);
      inner.state.numbering = share_numbering(*inner.db, inner.session_id, inner.state.next_sequence);
      inner.started.set(true);
    } catch (const std::exception& e) {
      log_kevro_failure("session database writer failed", e);
      inner.closed = true;
      inner.started.set(false);
    }
  }

 private:
  std::shared_ptr<KevroRolloutRecorder::Inner> inner_;
  std::optional<SessionMeta> meta_;
  std::filesystem::path cwd_;
};

std::shared_ptr<KevroRolloutRecorder::Inner> start_kevro(const Config& config, std::optional<SessionMeta> meta,
                                                          const ConversationId& session_id,
                                                          quenlor::async::BlockingPool& pool) {
  auto inner = std::make_shared<KevroRolloutRecorder::Inner>();
  inner->path = get_sessions_db_path(config.ordano_home);
  inner->session_id = session_id;
  inner->db = open_sessions_db(inner->path);
  boost::asio::post(pool.executor(), KevroStartup(inner, std::move(meta), config.cwd));
  return inner;
}

// Waits for the start-up; false when it failed or the recorder is closed.
boost::asio::awaitable<bool> usable(std::shared_ptr<KevroRolloutRecorder::Inner> inner) {
  auto waiting = inner->started.get();
  const bool ok = co_await std::move(waiting);
  co_return ok && !inner->closed;
}

// Puts every write so far on the disk; called with the writer held. A
// failed sync ends the recorder as a failed batch does: what it stored
// since the last sync may be lost, and later calls fail.
bool sync_store(KevroRolloutRecorder::Inner& inner) {
  try {
    inner.db->sync();
    return true;
  } catch (const std::exception& e) {
    inner.closed = true;
    log_kevro_failure("session database writer failed", e);
    return false;
  }
}

boost::asio::awaitable<quenlor::async::AsyncMutex::Guard> take_writer(std::shared_ptr<KevroRolloutRecorder::Inner> inner) {
  if (auto held = inner->writer.try_lock()) co_return std::move(*held);
  auto locking = inner->writer.lock();
  auto held = co_await std::move(locking);
  co_return held;
}

}  // namespace

KevroRolloutRecorder KevroRolloutRecorder::create(const Config& config, const RolloutCreateParams& params,
                                                  quenlor::async::BlockingPool& pool) {
  SessionMeta meta = build_session_meta(config, params, store_timestamp(std::chrono::system_clock::now()));
  return KevroRolloutRecorder(start_kevro(config, std::move(meta), params.conversation_id, pool));
}

KevroRolloutRecorder KevroRolloutRecorder::resume(const Config& config, const ConversationId& session_id,
                                                  quenlor::async::BlockingPool& pool) {
  return KevroRolloutRecorder(start_kevro(config, std::nullopt, session_id, pool));
}

boost::asio::awaitable<void> KevroRolloutRecorder::record_items(std::vector<RolloutItem> items) const {
  const auto inner = inner_;
  std::vector<RolloutItem> kept;
  kept.reserve(items.size());
  for (RolloutItem& item : items) {
    if (is_recorded_item(item)) kept.push_back(std::move(item));
  }
  if (kept.empty()) co_return;
  auto checking = usable(inner);
  const bool ok = co_await std::move(checking);
  if (!ok) throw RolloutIoError::other("failed to queue rollout items: channel closed");
  auto taking = take_writer(inner);
  auto held = co_await std::move(taking);
  if (inner->closed) throw RolloutIoError::other("failed waiting for rollout items: channel closed");
  try {
    record_batch(*inner->db, inner->session_id, inner->state, kept);
  } catch (const std::exception& e) {
    // As a writer that ended: this batch's waiter and every later call fail.
    inner->closed = true;
    log_kevro_failure("session database writer failed", e);
    throw RolloutIoError::other("failed waiting for rollout items: channel closed");
  }
}

boost::asio::awaitable<void> KevroRolloutRecorder::flush() const {
  const auto inner = inner_;
  auto checking = usable(inner);
  const bool ok = co_await std::move(checking);
  if (!ok) throw RolloutIoError::other("failed to queue rollout flush: channel closed");
  // Every store operation is committed when it returns, but not yet on the
  // disk: the flush waits for the batch being stored, then syncs the
  // store's log, so that what it acknowledges survives a power cut.
  auto taking = take_writer(inner);
  auto held = co_await std::move(taking);
  if (inner->closed) throw RolloutIoError::other("failed waiting for rollout flush: channel closed");
  if (!sync_store(*inner)) throw RolloutIoError::other("failed waiting for rollout flush: channel closed");
}

boost::asio::awaitable<void> KevroRolloutRecorder::shutdown() const {
  const auto inner = inner_;
  auto checking = usable(inner);
  const bool ok = co_await std::move(checking);
  const std::string refused = "failed to send rollout shutdown command: channel closed";
  if (!ok) {
    quenlor::log::warn(refused, {{"error", "channel closed"}});
    throw RolloutIoError::other(refused);
  }
  auto taking = take_writer(inner);
  auto held = co_await std::move(taking);
  if (inner->closed) throw RolloutIoError::other("failed waiting for rollout shutdown: channel closed");
  // The last items, recorded after the last flush, go to the disk too.
  const bool synced = sync_store(*inner);
  inner->closed = true;
  if (!synced) throw RolloutIoError::other("failed waiting for rollout shutdown: channel closed");
}

const std::filesystem::path& KevroRolloutRecorder::get_rollout_path() const { return inner_->path; }
const ConversationId& KevroRolloutRecorder::session_id() const { return inner_->session_id; }

InitialHistory::FromRecording KevroRolloutRecorder::get_rollout_history(const Config& config,
                                                                        const ConversationId& session_id) {
  quenlor::log::info("Resuming rollout from Kevro session " + session_id.to_string());
  const std::filesystem::path path = get_sessions_db_path(config.ordano_home);
  const auto db = open_sessions_db(path);
  std::optional<BsonDocument> found;
  SessionDocument session;
  try {
    found = db->find_one(kSessionsCollection, session_filter(session_id));
    if (found) session = session_document_from_bson(*found);
  } catch (const std::exception& e) {
    throw RolloutIoError::other(lead_in("failed to find session: ", e));
  }
  if (!found) throw RolloutIoError::other("session not found");
  std::optional<quenlor::docstore::Cursor> cursor;
  try {
    cursor.emplace(db->find(kRolloutItemsCollection, session_filter(session_id)));
  } catch (const std::exception& e) {
    throw RolloutIoError::other(lead_in("failed to query items: ", e));
  }
  std::vector<RolloutItemDocument> documents;
  try {
    while (auto next = cursor->next()) documents.push_back(rollout_item_document_from_bson(*next));
  } catch (const std::exception& e) {
    throw RolloutIoError::other(lead_in("failed to collect items: ", e));
  }
  std::stable_sort(documents.begin(), documents.end(),
                   [](const RolloutItemDocument& a, const RolloutItemDocument& b) { return a.sequence < b.sequence; });
  std::vector<RolloutItem> items;
  items.reserve(documents.size() + 1);
  items.push_back(RolloutItem{SessionMetaLine{std::move(session.meta), std::move(session.git)}});
  for (auto& document : documents) items.push_back(std::move(document.item));
  quenlor::log::info("Resumed rollout with " + std::to_string(items.size()) + " items from Kevro");
  return InitialHistory::FromRecording{session_id, std::move(items), path};
}

std::optional<std::string> derive_title_from_first_user_message(std::string_view text) {
  std::string rest(text);
  remove_first_block(rest, "<environment_context>", "</environment_context>");
  remove_first_block(rest, "<app-state>", "</app-state>");
  remove_first_block(rest, "<app_state>", "</app_state>");
  std::string_view view = rest;
  std::string_view line;
  bool found = false;
  while (!found && !view.empty()) {
    const std::size_t end = view.find('\n');
    std::string_view candidate = view.substr(0, end);
    view = end == std::string_view::npos ? std::string_view() : view.substr(end + 1);
    if (!candidate.empty() && candidate.back() == '\r') candidate.remove_suffix(1);
    candidate = trim_unicode_white_space(candidate);
    if (!candidate.empty()) {
      line = candidate;
      found = true;
    }
  }
  if (!found) return std::nullopt;
  if (line.front() == '<' && line.back() == '>' && line.size() <= 64) return std::nullopt;
  const std::string collapsed = collapse_white_space(line);
  std::string title(trim_unicode_white_space(first_chars(collapsed, kMaxTitleChars)));
  if (title.empty()) return std::nullopt;
  return title;
}

std::optional<std::string> extract_real_user_text_from_response_item_message(std::string_view role,
                                                                            const std::vector<ContentItem>& content) {
  if (role != "user" || content.empty()) return std::nullopt;
  bool typed = false;
  for (const auto& part : content) {
    const auto* text = std::get_if<ContentItem::InputText>(&part.value);
    if (text && text->metadata && text->metadata->raw_prompt_length) typed = true;
  }
  if (!typed) return std::nullopt;
  std::string joined;
  for (const auto& part : content) {
    const auto* text = std::get_if<ContentItem::InputText>(&part.value);
    if (!text) continue;
    if (!joined.empty()) joined.push_back('\n');
    joined += text->text;
  }
  std::string trimmed(trim_unicode_white_space(joined));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

}  // namespace ordano

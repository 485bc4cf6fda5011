#pragma once
// The embedded document store: BSON documents in named collections, kept in
// one folder through RocksDB, the way embedded databases keep tables as key
// ranges. A collection is the key prefix "<name>\0"; a document's key adds
// the 12 bytes of its ObjectId "_id", so a collection scans in the order
// its documents were inserted (within one process). A document inserted
// without "_id" gets a new ObjectId as its first element.
//
// A filter is a document of conditions that must all hold: a key (a
// top-level key, or a dotted path into embedded documents such as
// "item.payload.type") with a value to equal, or with {"$in": [values]} to
// equal one of. Finds, counts and deletions are answered by a scan of the
// collection, or, when the filter names an indexed key with a text (or
// "$in" of texts), by reading only that index's matches. A sort (keys with
// 1 or -1) and a limit are applied in memory to the matches, the sort
// stable.
//
// Indexes: equality indexes over top-level keys, declared by whoever opens
// the store (open's `indexes`). An index holds the documents whose key holds
// a text; it is written in the same commit as every insert, update and
// deletion of a document, and built once, from the stored documents, the
// first time a store is opened with it declared. Values compare as BSON orders them:
// numbers by value across int32, int64 and double, texts by their bytes,
// other kinds by type, then bytes. An update sets top-level keys of the
// first match ({"$set": {...}}), keeping the other keys and their order and
// adding new keys at the end. Every insert and update commits on its own
// to RocksDB's write-ahead log without waiting for the disk: a crashed
// process loses nothing, a lost machine may lose the writes since the last
// sync(). sync() puts every write made so far on the disk (the log, and
// the folder's entry of a log file that is new).
//
// The folder is created 0700 and every file in it 0600, whatever the
// process's file-creation mask: documents may hold what users typed.
// Threads may share one store; its writes are serialised, so that no update
// is lost and documents are committed in the order of the ids they get. RocksDB stays inside docstore.cpp.
//
// Errors: DocStoreError, whose text is RocksDB's status text for the
// storage's failures, or one of
//   "collection name must not be empty or hold a NUL byte"
//   "_id must be an ObjectId"            an _id of another kind
//   "duplicate _id <hex>"                an _id already stored
//   "update must hold only \"$set\" with a document"
//   "cannot set \"_id\""
//   "sort direction of `<key>` must be 1 or -1"
//   "unknown filter operator `<op>`"  an operator other than "$in"
//   "$in of `<key>` must be an array"
//   "index key must be a top-level key"
//   "stored document is corrupt"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/bson_codec.h"

namespace quenlor::docstore {

class DocStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FindOptions {
  std::optional<codec::BsonDocument> sort;  // {"key": 1 | -1, ...}
  std::optional<std::size_t> limit;
};

// The documents of one find, one at a time.
class Cursor {
 public:
  explicit Cursor(std::vector<codec::BsonDocument> documents) : documents_(std::move(documents)) {}
  std::optional<codec::BsonDocument> next();

 private:
  std::vector<codec::BsonDocument> documents_;
  std::size_t at_ = 0;
};

// How many times this process synced a store's write-ahead log to the
// disk, for tests that check a durable step really reached it.
std::uint64_t log_syncs() noexcept;

// An equality index over one top-level key of one collection.
struct IndexSpec {
  std::string collection;
  std::string key;
};

class DocumentStore {
 public:
  // Opens (creating) the store in `folder`, whose parent must exist, with
  // the indexes declared (built now when the store has none of them yet).
  static std::shared_ptr<DocumentStore> open(const std::filesystem::path& folder,
                                             const std::vector<IndexSpec>& indexes = {});
  ~DocumentStore();
  DocumentStore(const DocumentStore&) = delete;
  DocumentStore& operator=(const DocumentStore&) = delete;

  // The stored document's _id as 24 lower-case hex digits.
  std::string insert_one(std::string_view collection, const codec::BsonDocument& document);
  // All or nothing, in one commit; the ids in order.
  std::vector<std::string> insert_many(std::string_view collection, const std::vector<codec::BsonDocument>& documents);

  std::optional<codec::BsonDocument> find_one(std::string_view collection, const codec::BsonDocument& filter);
  Cursor find(std::string_view collection, const codec::BsonDocument& filter, const FindOptions& options = {});
  // False when nothing matched (nothing is created).
  bool update_one(std::string_view collection, const codec::BsonDocument& filter, const codec::BsonDocument& update);
  // The same for the document whose _id is `id` (24 hex digits), found by
  // its key instead of a scan.
  bool update_by_id(std::string_view collection, std::string_view id, const codec::BsonDocument& update);

  // Deletes every match in one commit; how many there were.
  std::size_t delete_many(std::string_view collection, const codec::BsonDocument& filter);
  // How many documents match.
  std::size_t count(std::string_view collection, const codec::BsonDocument& filter);

  // Every write so far made durable: the write-ahead log synced to the disk.
  void sync();

  const std::filesystem::path& folder() const noexcept;

  // The key a document is stored under, for tools and benchmarks that write
  // the same layout: "<collection>\0" and the 12 ObjectId bytes.
  static std::string document_key(std::string_view collection, const unsigned char (&oid)[12]);

  struct Impl;

 private:
  explicit DocumentStore(std::unique_ptr<Impl> impl);
  void write_updated(std::string_view collection, const std::string& key, const std::string& current,
                     const void* set_doc);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quenlor::docstore

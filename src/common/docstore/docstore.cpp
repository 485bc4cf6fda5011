#include "common/docstore/docstore.h"

#include <bson/bson.h>
#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/file_system.h>
#include <rocksdb/options.h>
#include <rocksdb/write_batch.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_set>

namespace quenlor::docstore {

namespace {

using codec::BsonDocument;

// A bson_t over bytes someone else owns, for reading only.
// Never copied: libbson's static document points into itself.
struct StaticDoc {
  bson_t doc;
  bool ok;
  StaticDoc(const void* data, std::size_t size)
      : ok(bson_init_static(&doc, static_cast<const std::uint8_t*>(data), size)) {}
  StaticDoc(const StaticDoc&) = delete;
  StaticDoc& operator=(const StaticDoc&) = delete;
};

void check_collection(std::string_view collection) {
  if (collection.empty() || collection.find('\0') != std::string_view::npos) {
    throw DocStoreError("collection name must not be empty or hold a NUL byte");
  }
}

std::string prefix_of(std::string_view collection) {
  std::string prefix(collection);
  prefix.push_back('\0');
  return prefix;
}

// Kinds in the order BSON sorts them; the numbers share a rank.
int type_rank(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_EOD:
    case BSON_TYPE_NULL:
    case BSON_TYPE_UNDEFINED:
      return 1;
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
    case BSON_TYPE_DOUBLE:
      return 2;
    case BSON_TYPE_UTF8:
    case BSON_TYPE_SYMBOL:
      return 3;
    case BSON_TYPE_DOCUMENT:
      return 4;
    case BSON_TYPE_ARRAY:
      return 5;
    case BSON_TYPE_BINARY:
      return 6;
    case BSON_TYPE_OID:
      return 7;
    case BSON_TYPE_BOOL:
      return 8;
    case BSON_TYPE_DATE_TIME:
      return 9;
    case BSON_TYPE_TIMESTAMP:
      return 10;
    default:
      return 11 + static_cast<int>(type);
  }
}

int sign_of(int v) { return (v > 0) - (v < 0); }

int compare_bytes(const void* a, std::size_t na, const void* b, std::size_t nb) {
  const int c = std::memcmp(a, b, std::min(na, nb));
  if (c != 0) return sign_of(c);
  return (na > nb) - (na < nb);
}

// The bytes of an element's value (after its type and key).
std::pair<const std::uint8_t*, std::size_t> value_bytes(const bson_iter_t* it) {
  return {it->raw + it->d1, it->next_off - it->d1};
}

// -1, 0 or 1; a null iterator stands for a missing key (ranked as null).
int compare_values(const bson_iter_t* a, const bson_iter_t* b) {
  const bson_type_t ta = a ? bson_iter_type(a) : BSON_TYPE_EOD;
  const bson_type_t tb = b ? bson_iter_type(b) : BSON_TYPE_EOD;
  const int ra = type_rank(ta), rb = type_rank(tb);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 1:
      return 0;
    case 2: {
      if (ta != BSON_TYPE_DOUBLE && tb != BSON_TYPE_DOUBLE) {
        const std::int64_t x = bson_iter_as_int64(a), y = bson_iter_as_int64(b);
        return (x > y) - (x < y);
      }
      const double x = bson_iter_as_double(a), y = bson_iter_as_double(b);
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? -1 : 1);
      return (x > y) - (x < y);
    }
    case 3: {
      std::uint32_t na = 0, nb = 0;
      const char* sa = ta == BSON_TYPE_UTF8 ? bson_iter_utf8(a, &na) : bson_iter_symbol(a, &na);
      const char* sb = tb == BSON_TYPE_UTF8 ? bson_iter_utf8(b, &nb) : bson_iter_symbol(b, &nb);
      return compare_bytes(sa, na, sb, nb);
    }
    case 8: {
      const bool x = bson_iter_bool(a), y = bson_iter_bool(b);
      return (x > y) - (x < y);
    }
    case 9: {
      const std::int64_t x = bson_iter_date_time(a), y = bson_iter_date_time(b);
      return (x > y) - (x < y);
    }
    default: {
      const auto [pa, na] = value_bytes(a);
      const auto [pb, nb] = value_bytes(b);
      return compare_bytes(pa, na, pb, nb);
    }
  }
}

// One condition of a filter: the value at `path` equals `value`, or one
// of the elements of the array `value` ("$in"). The iterators point into
// the filter, which outlives the find.
struct Condition {
  std::string path;
  bool dotted = false;
  bool in = false;
  bson_iter_t value;
};

// The filter's conditions, checked once for every document they are used on.
std::vector<Condition> conditions_of(const bson_t* filter) {
  std::vector<Condition> out;
  bson_iter_t it;
  if (!bson_iter_init(&it, filter)) throw DocStoreError("stored document is corrupt");
  while (bson_iter_next(&it)) {
    Condition c;
    c.path = bson_iter_key(&it);
    c.dotted = c.path.find('.') != std::string::npos;
    c.value = it;
    if (BSON_ITER_HOLDS_DOCUMENT(&it)) {
      bson_iter_t inner;
      if (bson_iter_recurse(&it, &inner) && bson_iter_next(&inner) && bson_iter_key(&inner)[0] == '$') {
        const std::string op = bson_iter_key(&inner);
        if (op != "$in") throw DocStoreError("unknown filter operator `" + op + "`");
        if (!BSON_ITER_HOLDS_ARRAY(&inner)) throw DocStoreError("$in of `" + c.path + "` must be an array");
        bson_iter_t rest = inner;
        if (bson_iter_next(&rest)) throw DocStoreError("unknown filter operator `" + std::string(bson_iter_key(&rest)) + "`");
        c.in = true;
        c.value = inner;
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

bool holds(const bson_t* stored, const Condition& c) {
  bson_iter_t have;
  bool found = false;
  if (c.dotted) {
    bson_iter_t top;
    found = bson_iter_init(&top, stored) && bson_iter_find_descendant(&top, c.path.c_str(), &have);
  } else {
    found = bson_iter_init_find(&have, stored, c.path.c_str());
  }
  if (!c.in) return compare_values(found ? &have : nullptr, &c.value) == 0;
  bson_iter_t element;
  if (!bson_iter_recurse(&c.value, &element)) return false;
  while (bson_iter_next(&element)) {
    if (compare_values(found ? &have : nullptr, &element) == 0) return true;
  }
  return false;
}

bool matches(const bson_t* stored, const std::vector<Condition>& conditions) {
  for (const auto& c : conditions) {
    if (!holds(stored, c)) return false;
  }
  return true;
}


// Keys of the index entries: "\0i\0<collection>\0<key>\0", the text's
// length (4 bytes, big-endian) and bytes, then the document's 12 ObjectId
// bytes. No collection's key begins with a NUL byte.
std::string index_prefix(std::string_view collection, std::string_view key) {
  std::string out("\0i\0", 3);
  out.append(collection);
  out.push_back('\0');
  out.append(key);
  out.push_back('\0');
  return out;
}

void append_text_part(std::string& out, std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
  out.append(text);
}

// The marker that an index was built: "\0m\0<collection>\0<key>".
std::string index_marker(std::string_view collection, std::string_view key) {
  std::string out("\0m\0", 3);
  out.append(collection);
  out.push_back('\0');
  out.append(key);
  return out;
}

// The text a BSON value holds (UTF-8 or symbol), if it is one.
std::optional<std::string_view> text_of(const bson_iter_t* it) {
  std::uint32_t n = 0;
  if (BSON_ITER_HOLDS_UTF8(it)) {
    const char* p = bson_iter_utf8(it, &n);
    return std::string_view(p, n);
  }
  if (BSON_ITER_HOLDS_SYMBOL(it)) {
    const char* p = bson_iter_symbol(it, &n);
    return std::string_view(p, n);
  }
  return std::nullopt;
}

struct SortKey {
  std::string key;
  int direction;
};

std::vector<SortKey> sort_keys(const BsonDocument& sort) {
  std::vector<SortKey> keys;
  bson_iter_t it;
  if (!bson_iter_init(&it, sort.get())) throw DocStoreError("stored document is corrupt");
  while (bson_iter_next(&it)) {
    const char* key = bson_iter_key(&it);
    const bson_type_t type = bson_iter_type(&it);
    double d = 0;
    if (type == BSON_TYPE_INT32 || type == BSON_TYPE_INT64 || type == BSON_TYPE_DOUBLE) d = bson_iter_as_double(&it);
    if (d != 1 && d != -1) throw DocStoreError(std::string("sort direction of `") + key + "` must be 1 or -1");
    keys.push_back({key, d > 0 ? 1 : -1});
  }
  return keys;
}

BsonDocument owned(const bson_t* doc) { return BsonDocument::from_bytes(bson_get_data(doc), doc->len); }

// Builds a bson_t with `fill`, then hands it over as an owned document.
template <class Fill>
BsonDocument build(Fill fill) {
  bson_t out;
  bson_init(&out);
  try {
    fill(&out);
  } catch (...) {
    bson_destroy(&out);
    throw;
  }
  BsonDocument document = owned(&out);
  bson_destroy(&out);
  return document;
}

// A new ObjectId: the time in seconds, five random bytes of this process,
// a counter (big-endian, as the format has it). Made here rather than by
// libbson, whose default asks the system for the process id on every id.
// The time and the counter are taken as one 56-bit number that never falls
// below the last one made: a counter that wraps within a second carries
// into the time instead, so that documents scan in the order they were
// inserted.
bson_oid_t new_object_id() {
  static const std::array<std::uint8_t, 5> process = [] {
    std::random_device device;
    std::array<std::uint8_t, 5> bytes{};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
    return bytes;
  }();
  static std::atomic<std::uint32_t> counter{std::random_device{}() & 0x7fffffu};
  static std::atomic<std::uint64_t> last{0};
  const std::uint32_t n = counter.fetch_add(1, std::memory_order_relaxed) & 0xffffffu;
  const auto seconds = static_cast<std::uint32_t>(std::time(nullptr));
  const std::uint64_t wanted = (std::uint64_t{seconds} << 24) | n;
  std::uint64_t previous = last.load(std::memory_order_relaxed);
  std::uint64_t next = 0;
  do {
    next = std::max(wanted, previous + 1);
  } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
  bson_oid_t oid;
  for (int i = 0; i < 4; ++i) oid.bytes[i] = static_cast<std::uint8_t>(next >> (48 - 8 * i));
  std::memcpy(oid.bytes + 4, process.data(), 5);
  oid.bytes[9] = static_cast<std::uint8_t>(next >> 16);
  oid.bytes[10] = static_cast<std::uint8_t>(next >> 8);
  oid.bytes[11] = static_cast<std::uint8_t>(next);
  return oid;
}

std::string oid_hex(const bson_oid_t& oid) {
  char text[25];
  bson_oid_to_string(&oid, text);
  return text;
}

// Syncs of the write-ahead log that reached the disk, for log_syncs().
std::atomic<std::uint64_t> log_sync_count{0};

bool is_write_ahead_log(const std::string& path) { return path.size() > 4 && path.ends_with(".log"); }

// A write-ahead log file whose syncs to the disk are counted.
class CountedLogFile final : public rocksdb::FSWritableFileOwnerWrapper {
 public:
  using rocksdb::FSWritableFileOwnerWrapper::FSWritableFileOwnerWrapper;
  rocksdb::IOStatus Sync(const rocksdb::IOOptions& o, rocksdb::IODebugContext* d) override {
    return counted(target()->Sync(o, d));
  }
  rocksdb::IOStatus Fsync(const rocksdb::IOOptions& o, rocksdb::IODebugContext* d) override {
    return counted(target()->Fsync(o, d));
  }

 private:
  static rocksdb::IOStatus counted(rocksdb::IOStatus status) {
    if (status.ok()) log_sync_count.fetch_add(1, std::memory_order_relaxed);
    return status;
  }
};

// The system's file system, with every file and folder the database makes
// set to the owner's alone once made (the folder above is 0700 already, so
// nobody else can reach a file in the moment before).
class PrivateFileSystem final : public rocksdb::FileSystemWrapper {
 public:
  using rocksdb::FileSystemWrapper::FileSystemWrapper;
  const char* Name() const override { return "QuenlorPrivateFileSystem"; }

  rocksdb::IOStatus NewWritableFile(const std::string& f, const rocksdb::FileOptions& o,
                                    std::unique_ptr<rocksdb::FSWritableFile>* r, rocksdb::IODebugContext* d) override {
    rocksdb::IOStatus status = made(f, 0600, target()->NewWritableFile(f, o, r, d));
    if (status.ok() && is_write_ahead_log(f)) *r = std::make_unique<CountedLogFile>(std::move(*r));
    return status;
  }
  rocksdb::IOStatus ReopenWritableFile(const std::string& f, const rocksdb::FileOptions& o,
                                       std::unique_ptr<rocksdb::FSWritableFile>* r,
                                       rocksdb::IODebugContext* d) override {
    return made(f, 0600, target()->ReopenWritableFile(f, o, r, d));
  }
  rocksdb::IOStatus ReuseWritableFile(const std::string& f, const std::string& old, const rocksdb::FileOptions& o,
                                      std::unique_ptr<rocksdb::FSWritableFile>* r,
                                      rocksdb::IODebugContext* d) override {
    rocksdb::IOStatus status = made(f, 0600, target()->ReuseWritableFile(f, old, o, r, d));
    if (status.ok() && is_write_ahead_log(f)) *r = std::make_unique<CountedLogFile>(std::move(*r));
    return status;
  }
  rocksdb::IOStatus NewRandomRWFile(const std::string& f, const rocksdb::FileOptions& o,
                                    std::unique_ptr<rocksdb::FSRandomRWFile>* r, rocksdb::IODebugContext* d) override {
    return made(f, 0600, target()->NewRandomRWFile(f, o, r, d));
  }
  rocksdb::IOStatus LockFile(const std::string& f, const rocksdb::IOOptions& o, rocksdb::FileLock** l,
                             rocksdb::IODebugContext* d) override {
    return made(f, 0600, target()->LockFile(f, o, l, d));
  }
  rocksdb::IOStatus NewLogger(const std::string& f, const rocksdb::IOOptions& o,
                              std::shared_ptr<rocksdb::Logger>* r, rocksdb::IODebugContext* d) override {
    return made(f, 0600, target()->NewLogger(f, o, r, d));
  }
  rocksdb::IOStatus CreateDir(const std::string& f, const rocksdb::IOOptions& o, rocksdb::IODebugContext* d) override {
    return made(f, 0700, target()->CreateDir(f, o, d));
  }
  rocksdb::IOStatus CreateDirIfMissing(const std::string& f, const rocksdb::IOOptions& o,
                                       rocksdb::IODebugContext* d) override {
    return made(f, 0700, target()->CreateDirIfMissing(f, o, d));
  }

 private:
  static rocksdb::IOStatus made(const std::string& path, mode_t mode, rocksdb::IOStatus status) {
    if (status.ok() && ::chmod(path.c_str(), mode) != 0) {
      return rocksdb::IOStatus::IOError("chmod " + path, std::strerror(errno));
    }
    return status;
  }
};

// One for the process, never destroyed: databases may be open until exit.
rocksdb::Env* private_env() {
  static rocksdb::Env* env =
      rocksdb::NewCompositeEnv(std::make_shared<PrivateFileSystem>(rocksdb::FileSystem::Default())).release();
  return env;
}

void check(const rocksdb::Status& status) {
  if (!status.ok()) throw DocStoreError(status.ToString());
}

}  // namespace

std::optional<BsonDocument> Cursor::next() {
  if (at_ >= documents_.size()) return std::nullopt;
  return std::move(documents_[at_++]);
}

namespace {

// An iterator over the keys below `upper`, which it keeps for as long as
// it reads.
struct BoundedIterator {
  std::string upper;
  rocksdb::Slice bound;
  std::unique_ptr<rocksdb::Iterator> it;
  BoundedIterator(rocksdb::DB& db, std::string upper_key) : upper(std::move(upper_key)), bound(upper) {
    rocksdb::ReadOptions read;
    read.iterate_upper_bound = &bound;
    it.reset(db.NewIterator(read));
  }
  BoundedIterator(const BoundedIterator&) = delete;
  BoundedIterator& operator=(const BoundedIterator&) = delete;
  rocksdb::Iterator* operator->() const { return it.get(); }
};

// The first key after every key of the collection.
std::string collection_end(std::string_view collection) {
  std::string upper(collection);
  upper.push_back('\x01');
  return upper;
}

}  // namespace

struct DocumentStore::Impl {
  std::filesystem::path folder;
  std::unique_ptr<rocksdb::DB> db;
  rocksdb::WriteOptions write_options;
  // Held by every write, so that none that reads what it changes (updates,
  // deletions, inserts with a given _id) is lost, and new ids are committed
  // in their order.
  std::mutex update_mutex;
  // The indexed keys of each collection.
  std::map<std::string, std::vector<std::string>, std::less<>> indexes;

  const std::vector<std::string>* indexed_keys(std::string_view collection) const {
    const auto it = indexes.find(collection);
    return it == indexes.end() ? nullptr : &it->second;
  }

  // The index entries of a document: one per indexed key holding a text.
  std::vector<std::string> index_entries(std::string_view collection, const bson_t* doc, const std::uint8_t* oid) const {
    std::vector<std::string> out;
    const auto* keys = indexed_keys(collection);
    if (!keys) return out;
    for (const auto& key : *keys) {
      bson_iter_t it;
      if (!bson_iter_init_find(&it, doc, key.c_str())) continue;
      const auto text = text_of(&it);
      if (!text) continue;
      std::string entry = index_prefix(collection, key);
      append_text_part(entry, *text);
      entry.append(reinterpret_cast<const char*>(oid), 12);
      out.push_back(std::move(entry));
    }
    return out;
  }

  void put_document(rocksdb::WriteBatch& batch, std::string_view collection, const std::string& key,
                    const std::string& bytes) {
    check(batch.Put(key, bytes));
    StaticDoc doc(bytes.data(), bytes.size());
    if (!doc.ok) throw DocStoreError("stored document is corrupt");
    const auto* oid = reinterpret_cast<const std::uint8_t*>(key.data() + key.size() - 12);
    for (const auto& entry : index_entries(collection, &doc.doc, oid)) check(batch.Put(entry, rocksdb::Slice()));
  }

  // Calls `visit(key, doc)` for each document of the collection, in key
  // order, until it returns false.
  template <class Visit>
  void scan(std::string_view collection, Visit visit) {
    check_collection(collection);
    const std::string prefix = prefix_of(collection);
    BoundedIterator it(*db, collection_end(collection));
    for (it->Seek(prefix); it->Valid(); it->Next()) {
      const rocksdb::Slice value = it->value();
      StaticDoc doc(value.data(), value.size());
      if (!doc.ok) throw DocStoreError("stored document is corrupt");
      if (!visit(it->key(), &doc.doc)) return;
    }
    check(it->status());
  }

  // The texts an indexed condition asks for, when the filter has one:
  // its key is indexed here and every value it names is a text.
  std::optional<std::pair<std::string, std::vector<std::string>>> index_lookup(
      std::string_view collection, const std::vector<Condition>& conditions) const {
    const auto* keys = indexed_keys(collection);
    if (!keys) return std::nullopt;
    for (const auto& c : conditions) {
      if (c.dotted || std::find(keys->begin(), keys->end(), c.path) == keys->end()) continue;
      std::vector<std::string> texts;
      bool usable = true;
      if (c.in) {
        bson_iter_t element;
        if (!bson_iter_recurse(&c.value, &element)) continue;
        while (bson_iter_next(&element)) {
          const auto text = text_of(&element);
          if (!text) {
            usable = false;
            break;
          }
          texts.emplace_back(*text);
        }
      } else if (const auto text = text_of(&c.value)) {
        texts.emplace_back(*text);
      } else {
        usable = false;
      }
      if (!usable) continue;
      std::sort(texts.begin(), texts.end());
      texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
      return std::make_pair(c.path, std::move(texts));
    }
    return std::nullopt;
  }

  // Calls `visit(key, doc)` for each match of the conditions, in key order,
  // until it returns false: through an index when one serves the filter,
  // else by a scan.
  template <class Visit>
  void select(std::string_view collection, const std::vector<Condition>& conditions, Visit visit) {
    check_collection(collection);
    const auto lookup = index_lookup(collection, conditions);
    if (!lookup) {
      scan(collection, [&](const rocksdb::Slice& key, const bson_t* doc) {
        return matches(doc, conditions) ? visit(key, doc) : true;
      });
      return;
    }
    // The ObjectIds of the index's entries for each text, then the
    // documents in the order a scan meets them.
    std::vector<std::string> oids;
    for (const auto& text : lookup->second) {
      std::string prefix = index_prefix(collection, lookup->first);
      append_text_part(prefix, text);
      BoundedIterator it(*db, prefix + std::string(13, '\xff'));
      for (it->Seek(prefix); it->Valid(); it->Next()) {
        const rocksdb::Slice key = it->key();
        if (key.size() != prefix.size() + 12 || !key.starts_with(prefix)) continue;
        oids.emplace_back(key.data() + prefix.size(), 12);
      }
      check(it->status());
    }
    std::sort(oids.begin(), oids.end());
    oids.erase(std::unique(oids.begin(), oids.end()), oids.end());
    // The documents in key order through one iterator: the next one is
    // usually the iterator's next key (a session's items lie together), so
    // a seek is needed only where the matches jump.
    const std::string prefix = prefix_of(collection);
    BoundedIterator it(*db, collection_end(collection));
    std::string key = prefix;
    for (const auto& oid : oids) {
      key.resize(prefix.size());
      key.append(oid);
      if (!it->Valid() || it->key() != rocksdb::Slice(key)) {
        it->Seek(key);
        // An entry whose document went between the two reads.
        if (!it->Valid() || it->key() != rocksdb::Slice(key)) {
          check(it->status());
          continue;
        }
      }
      const rocksdb::Slice value = it->value();
      StaticDoc doc(value.data(), value.size());
      if (!doc.ok) throw DocStoreError("stored document is corrupt");
      const bool more = !matches(&doc.doc, conditions) || visit(it->key(), &doc.doc);
      if (!more) return;
      it->Next();
    }
    check(it->status());
  }

  // Writes the entries of an index the store was opened with for the first
  // time, for the documents stored before, with its marker, in one commit.
  void build_index(const IndexSpec& spec) {
    const std::string marker = index_marker(spec.collection, spec.key);
    std::string ignored;
    const auto status = db->Get(rocksdb::ReadOptions(), marker, &ignored);
    if (status.ok()) return;
    if (!status.IsNotFound()) check(status);
    rocksdb::WriteBatch batch;
    scan(spec.collection, [&](const rocksdb::Slice& key, const bson_t* doc) {
      bson_iter_t it;
      if (bson_iter_init_find(&it, doc, spec.key.c_str())) {
        if (const auto text = text_of(&it)) {
          std::string entry = index_prefix(spec.collection, spec.key);
          append_text_part(entry, *text);
          entry.append(key.data() + key.size() - 12, 12);
          check(batch.Put(entry, rocksdb::Slice()));
        }
      }
      return true;
    });
    check(batch.Put(marker, rocksdb::Slice()));
    check(db->Write(write_options, &batch));
  }

  // The key and the bytes to store for an insert: the document as given
  // when it has its ObjectId, else with a new one put in front.
  std::pair<std::string, std::string> prepare(std::string_view collection, const BsonDocument& document,
                                              std::string& id) {
    check_collection(collection);
    bson_iter_t it;
    if (bson_iter_init_find(&it, document.get(), "_id")) {
      if (!BSON_ITER_HOLDS_OID(&it)) throw DocStoreError("_id must be an ObjectId");
      const bson_oid_t* oid = bson_iter_oid(&it);
      id = oid_hex(*oid);
      std::string key = DocumentStore::document_key(collection, oid->bytes);
      std::string existing;
      const auto status = db->Get(rocksdb::ReadOptions(), key, &existing);
      if (status.ok()) throw DocStoreError("duplicate _id " + id);
      if (!status.IsNotFound()) check(status);
      return {std::move(key), std::string(reinterpret_cast<const char*>(document.data()), document.size())};
    }
    const bson_oid_t oid = new_object_id();
    id = oid_hex(oid);
    // The new element (type 0x07, "_id", 12 bytes) spliced in after the
    // document's length, which grows by its 17 bytes.
    const std::size_t size = document.size() + 17;
    if (document.size() < 5 || size > static_cast<std::size_t>(INT32_MAX)) throw DocStoreError("stored document is corrupt");
    std::string bytes(size, '\0');
    const auto length = static_cast<std::uint32_t>(size);
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xff);
    bytes[4] = 0x07;
    std::memcpy(bytes.data() + 5, "_id", 4);
    std::memcpy(bytes.data() + 9, oid.bytes, 12);
    std::memcpy(bytes.data() + 21, document.data() + 4, document.size() - 4);
    return {DocumentStore::document_key(collection, oid.bytes), std::move(bytes)};
  }
};

std::string DocumentStore::document_key(std::string_view collection, const unsigned char (&oid)[12]) {
  std::string key = prefix_of(collection);
  key.append(reinterpret_cast<const char*>(oid), 12);
  return key;
}

DocumentStore::DocumentStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DocumentStore::~DocumentStore() = default;

std::shared_ptr<DocumentStore> DocumentStore::open(const std::filesystem::path& folder,
                                                   const std::vector<IndexSpec>& indexes) {
  for (const auto& spec : indexes) {
    check_collection(spec.collection);
    if (spec.key.empty() || spec.key.find_first_of(std::string_view(".\0", 2)) != std::string::npos ||
        spec.key == "_id") {
      throw DocStoreError("index key must be a top-level key");
    }
  }
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    throw DocStoreError("IO error: " + folder.native() + ": " + std::strerror(errno));
  }
  rocksdb::Options options;
  options.env = private_env();
  options.create_if_missing = true;
  options.keep_log_file_num = 4;
  options.max_log_file_size = 1 << 20;
  options.info_log_level = rocksdb::InfoLogLevel::WARN_LEVEL;
  rocksdb::DB* raw = nullptr;
  check(rocksdb::DB::Open(options, folder.native(), &raw));
  auto impl = std::make_unique<Impl>();
  impl->folder = folder;
  impl->db.reset(raw);
  for (const auto& spec : indexes) {
    auto& keys = impl->indexes[spec.collection];
    if (std::find(keys.begin(), keys.end(), spec.key) != keys.end()) continue;
    impl->build_index(spec);
    keys.push_back(spec.key);
  }
  return std::shared_ptr<DocumentStore>(new DocumentStore(std::move(impl)));
}

const std::filesystem::path& DocumentStore::folder() const noexcept { return impl_->folder; }

void DocumentStore::sync() { check(impl_->db->SyncWAL()); }

std::uint64_t log_syncs() noexcept { return log_sync_count.load(std::memory_order_relaxed); }

std::string DocumentStore::insert_one(std::string_view collection, const BsonDocument& document) {
  std::string id;
  // Every write of the store under one lock: the check for a stored id and
  // the write go together, and documents are committed in the order of
  // their new ids.
  std::lock_guard lock(impl_->update_mutex);
  auto [key, stored] = impl_->prepare(collection, document, id);
  rocksdb::WriteBatch batch;
  impl_->put_document(batch, collection, key, stored);
  check(impl_->db->Write(impl_->write_options, &batch));
  return id;
}

std::vector<std::string> DocumentStore::insert_many(std::string_view collection,
                                                    const std::vector<BsonDocument>& documents) {
  std::lock_guard lock(impl_->update_mutex);
  rocksdb::WriteBatch batch;
  std::vector<std::string> ids;
  ids.reserve(documents.size());
  // The store cannot see the batch's own keys yet: an _id given twice in it
  // would have the later document silently replace the earlier one.
  std::unordered_set<std::string> keys;
  for (const auto& document : documents) {
    std::string id;
    auto [key, stored] = impl_->prepare(collection, document, id);
    if (!keys.insert(key).second) throw DocStoreError("duplicate _id " + id);
    impl_->put_document(batch, collection, key, stored);
    ids.push_back(std::move(id));
  }
  check(impl_->db->Write(impl_->write_options, &batch));
  return ids;
}

std::optional<BsonDocument> DocumentStore::find_one(std::string_view collection, const BsonDocument& filter) {
  const auto conditions = conditions_of(filter.get());
  std::optional<BsonDocument> found;
  impl_->select(collection, conditions, [&](const rocksdb::Slice&, const bson_t* doc) {
    found = owned(doc);
    return false;
  });
  return found;
}

Cursor DocumentStore::find(std::string_view collection, const BsonDocument& filter, const FindOptions& options) {
  const std::vector<SortKey> keys = options.sort ? sort_keys(*options.sort) : std::vector<SortKey>{};
  const std::size_t limit = options.limit && *options.limit > 0 ? *options.limit : 0;
  const auto conditions = conditions_of(filter.get());
  std::vector<BsonDocument> found;
  impl_->select(collection, conditions, [&](const rocksdb::Slice&, const bson_t* doc) {
    found.push_back(owned(doc));
    // Without a sort the first `limit` matches are the answer.
    return keys.empty() ? (limit == 0 || found.size() < limit) : true;
  });
  if (!keys.empty()) {
    // Each document's sort values found once, then the order of their
    // places: ties keep the order of the scan, and with a limit only the
    // first `limit` places are sorted.
    const std::size_t k_count = keys.size();
    // Wrapped: a template argument would lose the iterator's alignment.
    struct alignas(alignof(bson_iter_t)) SortValue {
      bson_iter_t it;
      bool present;
    };
    std::vector<SortValue> values(found.size() * k_count);
    for (std::size_t i = 0; i < found.size(); ++i) {
      for (std::size_t k = 0; k < k_count; ++k) {
        auto& v = values[i * k_count + k];
        v.present = bson_iter_init_find(&v.it, found[i].get(), keys[k].key.c_str());
      }
    }
    std::vector<std::size_t> places(found.size());
    for (std::size_t i = 0; i < places.size(); ++i) places[i] = i;
    const auto before = [&](std::size_t a, std::size_t b) {
      for (std::size_t k = 0; k < k_count; ++k) {
        const std::size_t x = a * k_count + k, y = b * k_count + k;
        const int c = compare_values(values[x].present ? &values[x].it : nullptr,
                                     values[y].present ? &values[y].it : nullptr) *
                      keys[k].direction;
        if (c != 0) return c < 0;
      }
      return a < b;
    };
    if (limit != 0 && limit < places.size()) {
      std::partial_sort(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(limit), places.end(), before);
      places.resize(limit);
    } else {
      std::sort(places.begin(), places.end(), before);
    }
    std::vector<BsonDocument> sorted;
    sorted.reserve(places.size());
    for (const std::size_t place : places) sorted.push_back(std::move(found[place]));
    found = std::move(sorted);
  }
  return Cursor(std::move(found));
}

std::size_t DocumentStore::count(std::string_view collection, const BsonDocument& filter) {
  const auto conditions = conditions_of(filter.get());
  std::size_t n = 0;
  impl_->select(collection, conditions, [&](const rocksdb::Slice&, const bson_t*) {
    ++n;
    return true;
  });
  return n;
}

std::size_t DocumentStore::delete_many(std::string_view collection, const BsonDocument& filter) {
  const auto conditions = conditions_of(filter.get());
  std::lock_guard lock(impl_->update_mutex);
  rocksdb::WriteBatch batch;
  std::size_t n = 0;
  impl_->select(collection, conditions, [&](const rocksdb::Slice& key, const bson_t* doc) {
    check(batch.Delete(key));
    const auto* oid = reinterpret_cast<const std::uint8_t*>(key.data() + key.size() - 12);
    for (const auto& entry : impl_->index_entries(collection, doc, oid)) check(batch.Delete(entry));
    ++n;
    return true;
  });
  if (n > 0) check(impl_->db->Write(impl_->write_options, &batch));
  return n;
}

namespace {

// The bytes of the document of keys to set, from {"$set": {...}}.
std::pair<const std::uint8_t*, std::uint32_t> set_document(const BsonDocument& update) {
  bson_iter_t top;
  const auto refuse = [] { throw DocStoreError("update must hold only \"$set\" with a document"); };
  if (!bson_iter_init(&top, update.get()) || !bson_iter_next(&top)) refuse();
  if (std::strcmp(bson_iter_key(&top), "$set") != 0 || !BSON_ITER_HOLDS_DOCUMENT(&top)) refuse();
  bson_iter_t after = top;
  if (bson_iter_next(&after)) refuse();
  std::uint32_t set_len = 0;
  const std::uint8_t* set_data = nullptr;
  bson_iter_document(&top, &set_len, &set_data);
  StaticDoc set(set_data, set_len);
  if (!set.ok) refuse();
  bson_iter_t id;
  if (bson_iter_init_find(&id, &set.doc, "_id")) throw DocStoreError("cannot set \"_id\"");
  return {set_data, set_len};
}

}  // namespace

// Writes `current` with the keys of `set` replaced or added under `key`,
// its index entries moved with it, in one commit.
void DocumentStore::write_updated(std::string_view collection, const std::string& key, const std::string& current,
                                  const void* set_doc) {
  const bson_t* set = static_cast<const bson_t*>(set_doc);
  StaticDoc stored(current.data(), current.size());
  if (!stored.ok) throw DocStoreError("stored document is corrupt");
  bson_t out;
  bson_init(&out);
  bson_iter_t it;
  bson_iter_init(&it, &stored.doc);
  while (bson_iter_next(&it)) {
    bson_iter_t replacement;
    if (bson_iter_init_find(&replacement, set, bson_iter_key(&it))) {
      bson_append_iter(&out, bson_iter_key(&it), -1, &replacement);
    } else {
      bson_append_iter(&out, nullptr, 0, &it);
    }
  }
  bson_iter_t added;
  bson_iter_init(&added, set);
  while (bson_iter_next(&added)) {
    bson_iter_t existing;
    if (!bson_iter_init_find(&existing, &stored.doc, bson_iter_key(&added))) bson_append_iter(&out, nullptr, 0, &added);
  }
  const auto* oid = reinterpret_cast<const std::uint8_t*>(key.data() + key.size() - 12);
  rocksdb::WriteBatch batch;
  rocksdb::Status status = batch.Put(key, rocksdb::Slice(reinterpret_cast<const char*>(bson_get_data(&out)), out.len));
  const auto before = impl_->index_entries(collection, &stored.doc, oid);
  const auto after = impl_->index_entries(collection, &out, oid);
  bson_destroy(&out);
  check(status);
  for (const auto& entry : before) {
    if (std::find(after.begin(), after.end(), entry) == after.end()) check(batch.Delete(entry));
  }
  for (const auto& entry : after) {
    if (std::find(before.begin(), before.end(), entry) == before.end()) check(batch.Put(entry, rocksdb::Slice()));
  }
  check(impl_->db->Write(impl_->write_options, &batch));
}

bool DocumentStore::update_one(std::string_view collection, const BsonDocument& filter, const BsonDocument& update) {
  const auto [set_data, set_len] = set_document(update);
  const StaticDoc set(set_data, set_len);
  const auto conditions = conditions_of(filter.get());
  std::lock_guard lock(impl_->update_mutex);
  std::string key, current;
  impl_->select(collection, conditions, [&](const rocksdb::Slice& k, const bson_t* doc) {
    key = k.ToString();
    current.assign(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len);
    return false;
  });
  if (key.empty()) return false;
  write_updated(collection, key, current, &set.doc);
  return true;
}

bool DocumentStore::update_by_id(std::string_view collection, std::string_view id, const BsonDocument& update) {
  check_collection(collection);
  if (id.size() != 24 || !bson_oid_is_valid(id.data(), id.size())) throw DocStoreError("_id must be an ObjectId");
  const auto [set_data, set_len] = set_document(update);
  const StaticDoc set(set_data, set_len);
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, std::string(id).c_str());
  const std::string key = document_key(collection, oid.bytes);
  std::lock_guard lock(impl_->update_mutex);
  std::string current;
  const auto status = impl_->db->Get(rocksdb::ReadOptions(), key, &current);
  if (status.IsNotFound()) return false;
  check(status);
  write_updated(collection, key, current, &set.doc);
  return true;
}

}  // namespace quenlor::docstore

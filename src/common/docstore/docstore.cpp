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
#include <mutex>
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

bool matches(const bson_t* stored, const bson_t* filter) {
  bson_iter_t want;
  if (!bson_iter_init(&want, filter)) return false;
  while (bson_iter_next(&want)) {
    bson_iter_t have;
    const bool found = bson_iter_init_find(&have, stored, bson_iter_key(&want));
    if (compare_values(found ? &have : nullptr, &want) != 0) return false;
  }
  return true;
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
// a counter from a random start (big-endian, as the format has it). Made
// here rather than by libbson, whose default asks the system for the
// process id on every id.
bson_oid_t new_object_id() {
  static const std::array<std::uint8_t, 5> process = [] {
    std::random_device device;
    std::array<std::uint8_t, 5> bytes{};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(device());
    return bytes;
  }();
  static std::atomic<std::uint32_t> counter{std::random_device{}()};
  const std::uint32_t n = counter.fetch_add(1, std::memory_order_relaxed);
  const auto seconds = static_cast<std::uint32_t>(std::time(nullptr));
  bson_oid_t oid;
  oid.bytes[0] = static_cast<std::uint8_t>(seconds >> 24);
  oid.bytes[1] = static_cast<std::uint8_t>(seconds >> 16);
  oid.bytes[2] = static_cast<std::uint8_t>(seconds >> 8);
  oid.bytes[3] = static_cast<std::uint8_t>(seconds);
  std::memcpy(oid.bytes + 4, process.data(), 5);
  oid.bytes[9] = static_cast<std::uint8_t>(n >> 16);
  oid.bytes[10] = static_cast<std::uint8_t>(n >> 8);
  oid.bytes[11] = static_cast<std::uint8_t>(n);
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

struct DocumentStore::Impl {
  std::filesystem::path folder;
  std::unique_ptr<rocksdb::DB> db;
  rocksdb::WriteOptions write_options;
  std::mutex update_mutex;

  // Calls `visit(key, doc)` for each document of the collection, in key
  // order, until it returns false.
  template <class Visit>
  void scan(std::string_view collection, Visit visit) {
    check_collection(collection);
    const std::string prefix = prefix_of(collection);
    std::string upper(collection);
    upper.push_back('\x01');
    rocksdb::Slice upper_bound(upper);
    rocksdb::ReadOptions read;
    read.iterate_upper_bound = &upper_bound;
    std::unique_ptr<rocksdb::Iterator> it(db->NewIterator(read));
    for (it->Seek(prefix); it->Valid(); it->Next()) {
      const rocksdb::Slice value = it->value();
      StaticDoc doc(value.data(), value.size());
      if (!doc.ok) throw DocStoreError("stored document is corrupt");
      if (!visit(it->key(), &doc.doc)) return;
    }
    check(it->status());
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

std::shared_ptr<DocumentStore> DocumentStore::open(const std::filesystem::path& folder) {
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
  return std::shared_ptr<DocumentStore>(new DocumentStore(std::move(impl)));
}

const std::filesystem::path& DocumentStore::folder() const noexcept { return impl_->folder; }

void DocumentStore::sync() { check(impl_->db->SyncWAL()); }

std::uint64_t log_syncs() noexcept { return log_sync_count.load(std::memory_order_relaxed); }

std::string DocumentStore::insert_one(std::string_view collection, const BsonDocument& document) {
  std::string id;
  bson_iter_t it;
  if (bson_iter_init_find(&it, document.get(), "_id")) {
    // The check for a stored id and the write go together.
    std::lock_guard lock(impl_->update_mutex);
    auto [key, stored] = impl_->prepare(collection, document, id);
    check(impl_->db->Put(impl_->write_options, key, stored));
    return id;
  }
  auto [key, stored] = impl_->prepare(collection, document, id);
  check(impl_->db->Put(impl_->write_options, key, stored));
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
    check(batch.Put(key, stored));
    ids.push_back(std::move(id));
  }
  check(impl_->db->Write(impl_->write_options, &batch));
  return ids;
}

std::optional<BsonDocument> DocumentStore::find_one(std::string_view collection, const BsonDocument& filter) {
  std::optional<BsonDocument> found;
  impl_->scan(collection, [&](const rocksdb::Slice&, const bson_t* doc) {
    if (!matches(doc, filter.get())) return true;
    found = owned(doc);
    return false;
  });
  return found;
}

Cursor DocumentStore::find(std::string_view collection, const BsonDocument& filter, const FindOptions& options) {
  const std::vector<SortKey> keys = options.sort ? sort_keys(*options.sort) : std::vector<SortKey>{};
  const std::size_t limit = options.limit && *options.limit > 0 ? *options.limit : 0;
  std::vector<BsonDocument> found;
  impl_->scan(collection, [&](const rocksdb::Slice&, const bson_t* doc) {
    if (!matches(doc, filter.get())) return true;
    found.push_back(owned(doc));
    // Without a sort the first `limit` matches are the answer.
    return keys.empty() ? (limit == 0 || found.size() < limit) : true;
  });
  if (!keys.empty()) {
    std::stable_sort(found.begin(), found.end(), [&](const BsonDocument& a, const BsonDocument& b) {
      for (const auto& key : keys) {
        bson_iter_t ia, ib;
        const bool ha = bson_iter_init_find(&ia, a.get(), key.key.c_str());
        const bool hb = bson_iter_init_find(&ib, b.get(), key.key.c_str());
        const int c = compare_values(ha ? &ia : nullptr, hb ? &ib : nullptr) * key.direction;
        if (c != 0) return c < 0;
      }
      return false;
    });
    if (limit != 0 && found.size() > limit) found.resize(limit);
  }
  return Cursor(std::move(found));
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

// Writes `current` with the keys of `set` replaced or added under `key`.
void DocumentStore::write_updated(const std::string& key, const std::string& current, const void* set_doc) {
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
  const auto status = impl_->db->Put(impl_->write_options, key,
                                     rocksdb::Slice(reinterpret_cast<const char*>(bson_get_data(&out)), out.len));
  bson_destroy(&out);
  check(status);
}

bool DocumentStore::update_one(std::string_view collection, const BsonDocument& filter, const BsonDocument& update) {
  const auto [set_data, set_len] = set_document(update);
  const StaticDoc set(set_data, set_len);
  std::lock_guard lock(impl_->update_mutex);
  std::string key, current;
  impl_->scan(collection, [&](const rocksdb::Slice& k, const bson_t* doc) {
    if (!matches(doc, filter.get())) return true;
    key = k.ToString();
    current.assign(reinterpret_cast<const char*>(bson_get_data(doc)), doc->len);
    return false;
  });
  if (key.empty()) return false;
  write_updated(key, current, &set.doc);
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
  write_updated(key, current, &set.doc);
  return true;
}

}  // namespace quenlor::docstore

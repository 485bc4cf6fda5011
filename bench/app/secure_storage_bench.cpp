// An encrypted store's cost: read_encrypted_json and write_encrypted_json
// of a 2 MiB watchlist document beside the plain file the same document
// would be without encryption, read and written with nlohmann (dump,
// written to a temporary file, flushed and renamed; read whole, parsed and
// taken into the records). Goal: a ratio of at most 1.3 each way.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/secure/purposes.h"
#include "app/secure/secure_storage.h"
#include "support/time_over_baseline.h"

namespace {

namespace fs = std::filesystem;
using quenlor::app::MasterKey;

// The key names given here are repeated by hand in plain_json and plain_read. Keep the three in
// step, or the two sides stop storing the same document.
struct Watchlist {
  std::string id;
  std::string name;
  std::vector<std::string> symbols;
  std::optional<std::string> notes;
  QUENLOR_RECORD(Watchlist, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(name, "name"),
                 QUENLOR_FIELD(symbols, "symbols"), QUENLOR_FIELD(notes, "notes"))
};

struct Watchlists {
  std::vector<Watchlist> lists;
  QUENLOR_RECORD(Watchlists, QUENLOR_FIELD(lists, "lists"))
};

// About 2 MiB of compact JSON: 400 lists of 500 symbols.
const Watchlists& document() {
  static const Watchlists kDocument = [] {
    Watchlists out;
    for (int i = 0; i < 400; ++i) {
      Watchlist list{"wl-" + std::to_string(i), "List " + std::to_string(i), {}, std::nullopt};
      // Symbols run on from list to list and wrap at 9973: list 19 starts at SYM9500 and returns
      // to SYM0 at j = 473. In all there are 200,000 entries.
      for (int j = 0; j < 500; ++j) list.symbols.push_back("SYM" + std::to_string((i * 500 + j) % 9973));
      // Lists 0, 3, 6 and so on up to 399 carry notes, 134 of the 400, so both the present and the
      // absent optional are exercised.
      if (i % 3 == 0) list.notes = "rebalanced weekly";
      out.lists.push_back(std::move(list));
    }
    return out;
  }();
  return kDocument;
}

nlohmann::json plain_json(const Watchlists& doc) {
  nlohmann::json lists = nlohmann::json::array();
  for (const auto& l : doc.lists) {
    nlohmann::json j = {{"id", l.id}, {"name", l.name}, {"symbols", l.symbols}};
    // An absent note leaves the key out instead of writing null; plain_read relies on this when it
    // tests contains.
    if (l.notes) j["notes"] = *l.notes;
    lists.push_back(std::move(j));
  }
  // nlohmann reads the outer braces, holding one pair that starts with a string, as an object with
  // the single key "lists".
  return {{"lists", std::move(lists)}};
}

void plain_write(const fs::path& path, const Watchlists& doc) {
  const std::string text = plain_json(doc).dump();
  // Beside the target, so the rename below stays within one file system and can replace the old
  // file in a single step.
  const fs::path temporary = path.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A short write counts as a failure too. A failed open also ends here, because writing to
  // descriptor -1 returns -1.
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  ::fsync(fd);
  ::close(fd);
  // Only after the data is flushed and the descriptor closed: renaming earlier could leave the
  // final name on incomplete contents after a crash.
  fs::rename(temporary, path);
  // Flushing the file does not cover its directory entry, so the folder is flushed as well to make
  // the rename itself durable.
  const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  ::fsync(dir);
  ::close(dir);
}

Watchlists plain_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const nlohmann::json j = nlohmann::json::parse(text);
  Watchlists out;
  for (const auto& l : j["lists"]) {
    // The document is const here, so operator[] cannot add a missing key: id, name and symbols
    // must be present, as plain_json always writes them. Only notes is tested first.
    Watchlist list{l["id"], l["name"], l["symbols"].get<std::vector<std::string>>(), std::nullopt};
    if (l.contains("notes")) list.notes = l["notes"].get<std::string>();
    out.lists.push_back(std::move(list));
  }
  return out;
}

// The process id keeps concurrent runs apart. As the first local of each benchmark it is destroyed
// last, after everything that uses its files.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("quenlor-bench-secure-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

void BM_WriteEncryptedJsonOverPlainFile(benchmark::State& state) {
  Folder folder;
  const auto key = MasterKey::generate();
  // Fetched before timing, so the first measured write does not also pay for building the
  // document.
  const Watchlists& doc = document();
  // The first callable is the store being measured, the second the baseline it is compared with.
  // Both replace their own file on each call, so every write after the first goes over an existing
  // one.
  bench_support::time_over_baseline(
      state,
      [&] {
        quenlor::app::write_encrypted_json(*key, quenlor::app::purposes::kWatchlists, folder.path / "w.enc", doc);
        return 0;
      },
      [&] {
        plain_write(folder.path / "w.json", doc);
        return 0;
      });
  // Read after the timing, when w.enc exists. This is the size of the encrypted file, not of the
  // JSON text.
  state.counters["bytes"] = static_cast<double>(fs::file_size(folder.path / "w.enc"));
}

void BM_ReadEncryptedJsonOverPlainFile(benchmark::State& state) {
  Folder folder;
  const auto key = MasterKey::generate();
  // Both files are written before timing starts, so the measured part only reads.
  quenlor::app::write_encrypted_json(*key, quenlor::app::purposes::kWatchlists, folder.path / "w.enc", document());
  plain_write(folder.path / "w.json", document());
  bench_support::time_over_baseline(
      state,
      [&] {
        // Both sides return the number of lists, 400, which depends on the document having been
        // fully taken into records.
        return quenlor::app::read_encrypted_json<Watchlists>(*key, quenlor::app::purposes::kWatchlists,
                                                             folder.path / "w.enc")
            .lists.size();
      },
      [&] { return plain_read(folder.path / "w.json").lists.size(); });
}

BENCHMARK(BM_WriteEncryptedJsonOverPlainFile)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReadEncryptedJsonOverPlainFile)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

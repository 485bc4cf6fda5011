#pragma once
// The caches of the formula runs: dashboards by runtime id (their JSON
// text), chart datasets by dataset id and chart images by runtime id. Each
// map stays within a byte budget of serialized text, evicting the least
// recently used entry (all images of a runtime id go together), so the
// caches stay bounded however many runs the application makes. An evicted
// entry answers as a miss.
//
// Values are shared and immutable: a reader copies the handle under the
// lock and writes the text after releasing it, so a writer never waits for
// a serialisation. Each map has its own lock, held only for one look-up or
// store; every member function may be called from any thread.
//
// Budgets: 32 MiB, 256 MiB and 64 MiB, or QUENLOR_DASHBOARD_CACHE_MAX_BYTES,
// QUENLOR_DASHBOARD_DATASETS_MAX_BYTES, QUENLOR_CHART_IMAGES_MAX_BYTES (a
// positive decimal count of bytes; anything else keeps the default). A
// single image over 8 MiB is refused.

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/codec/json_value_codec.h"

namespace quenlor::app {

inline constexpr std::size_t kDashboardCacheDefaultBytes = 32u << 20;
inline constexpr std::size_t kDashboardDatasetsDefaultBytes = 256u << 20;
inline constexpr std::size_t kChartImagesDefaultBytes = 64u << 20;
inline constexpr std::size_t kChartImageMaxBytes = 8u << 20;

struct RunCacheBudgets {
    std::size_t dashboards = kDashboardCacheDefaultBytes;
    std::size_t datasets = kDashboardDatasetsDefaultBytes;
    std::size_t images = kChartImagesDefaultBytes;

    // The defaults, or the environment's budgets.
    static RunCacheBudgets from_environment();
};

// A map from text to a shared value within a byte budget, least recently
// used first out. An entry larger than the whole budget is not kept.
template <class V>
class BudgetedLru {
 public:
    explicit BudgetedLru(std::size_t budget) : budget_(budget) {}

    // `waited`, when given, receives how long the lock took (a run's trace).
    void put(std::string key, std::shared_ptr<const V> value, std::size_t bytes,
             std::chrono::nanoseconds* waited = nullptr) {
        // What leaves the map is released after the lock: a dataset's text
        // may be large to free.
        std::vector<std::shared_ptr<const V>> gone;
        std::unique_lock lock = locked(waited);
        erase_locked(key, &gone);
        if (bytes > budget_) return;
        order_.push_front(key);
        entries_.emplace(std::move(key), Entry{std::move(value), bytes, order_.begin()});
        used_ += bytes;
        while (used_ > budget_ && !order_.empty()) erase_locked(std::string(order_.back()), &gone);
        lock.unlock();
    }
    std::shared_ptr<const V> get(std::string_view key, std::chrono::nanoseconds* waited = nullptr) {
        std::unique_lock lock = locked(waited);
        auto found = entries_.find(std::string(key));
        if (found == entries_.end()) return nullptr;
        order_.splice(order_.begin(), order_, found->second.place);
        return found->second.value;
    }
    void erase(std::string_view key) {
        std::lock_guard lock(mutex_);
        erase_locked(std::string(key));
    }
    std::size_t used_bytes() const {
        std::lock_guard lock(mutex_);
        return used_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return entries_.size();
    }
    std::size_t budget() const { return budget_; }

 private:
    struct Entry {
        std::shared_ptr<const V> value;
        std::size_t bytes;
        std::list<std::string>::iterator place;
    };
    std::unique_lock<std::mutex> locked(std::chrono::nanoseconds* waited) const {
        if (waited == nullptr) return std::unique_lock(mutex_);
        const auto before = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        *waited += std::chrono::steady_clock::now() - before;
        return lock;
    }
    void erase_locked(const std::string& key, std::vector<std::shared_ptr<const V>>* gone = nullptr) {
        auto found = entries_.find(key);
        if (found == entries_.end()) return;
        if (gone != nullptr) gone->push_back(std::move(found->second.value));
        used_ -= found->second.bytes;
        order_.erase(found->second.place);
        entries_.erase(found);
    }

    const std::size_t budget_;
    mutable std::mutex mutex_;
    std::list<std::string> order_;  // most recent first
    std::unordered_map<std::string, Entry> entries_;
    std::size_t used_ = 0;
};

// A stored dataset with the length of its compact text. A producer that
// wrote the text itself stores the text alone (readers that need the value
// parse it); `evidence` marks the metrics table of a backtest the
// application ran itself, the only metrics Live eligibility may trust.
struct CachedDataset {
    codec::JsonValue value;  // null when stored as text
    std::size_t text_bytes = 0;
    std::string text;        // the compact text when stored as text, else empty
    bool evidence = false;
};

// The images of one runtime id, by name, in the order first saved.
using ChartImages = std::vector<std::pair<std::string, std::string>>;

class App;

class RunCaches {
 public:
    explicit RunCaches(RunCacheBudgets budgets = RunCacheBudgets::from_environment());

    void put_dashboard(std::string runtime_id, std::string text, std::chrono::nanoseconds* waited = nullptr);
    std::shared_ptr<const std::string> dashboard(std::string_view runtime_id,
                                                 std::chrono::nanoseconds* waited = nullptr);

    // Stores the value under its dataset id; its size is its compact text's.
    void put_dataset(std::string id, codec::JsonValue value);
    // Stores a dataset's compact JSON text as it is (it must be a JSON
    // value); `evidence` as in CachedDataset.
    void put_dataset_text(std::string id, std::string text, bool evidence = false,
                          std::chrono::nanoseconds* waited = nullptr);
    // The value (parsed afresh from a stored text).
    std::shared_ptr<const codec::JsonValue> dataset(std::string_view id);
    // The dataset when it is the evidence of an application's own backtest.
    std::shared_ptr<const codec::JsonValue> evidence_dataset(std::string_view id);
    // The same with its text length, so a reader writes into one buffer.
    std::shared_ptr<const CachedDataset> cached_dataset(std::string_view id);

    // Adds (or replaces) one image of a runtime id; an image over 8 MiB is
    // refused with "chart image exceeds 8388608 bytes" and nothing changes.
    std::optional<std::string> put_image(const std::string& runtime_id, std::string name, std::string bytes);
    std::shared_ptr<const ChartImages> images(std::string_view runtime_id);

    BudgetedLru<std::string>& dashboards() { return dashboards_; }
    BudgetedLru<CachedDataset>& datasets() { return datasets_; }
    BudgetedLru<ChartImages>& image_sets() { return images_; }

 private:
    BudgetedLru<std::string> dashboards_;
    BudgetedLru<CachedDataset> datasets_;
    std::mutex images_write_;  // one image writer at a time: read, extend, store
    BudgetedLru<ChartImages> images_;
};

// The application's run caches (one per application, made on first use).
std::shared_ptr<RunCaches> app_run_caches(App& app);

// The dataset's compact JSON text (the stored text, or the value written).
std::string cached_dataset_text(const CachedDataset& entry);

}  // namespace quenlor::app

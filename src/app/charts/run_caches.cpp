/*
 * Keeps the results of formula runs within byte budgets and hands them out as shared, immutable
 * values. Each store works out the entry's size first, then moves the content into its map; a
 * look-up returns a handle that stays valid after the entry is evicted. A dataset lives either as
 * a parsed value or as bare text, and the readers here convert it to the form they return. Adding
 * an image rebuilds the whole set of its runtime id, under a separate writer lock.
 */
#include "app/charts/run_caches.h"

#include <charconv>
#include <cstdlib>

#include "common/codec/record.h"

namespace quenlor::app {

namespace {

std::size_t budget_from_env(const char* name, std::size_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    const std::string_view view(text);
    std::size_t value = 0;
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    // The end check refuses a partly read text: "64MB" stops at "M" and keeps the fallback.
    // Overflow sets the error, so a huge number keeps it as well.
    if (error != std::errc{} || end != view.data() + view.size() || value == 0) return fallback;
    return value;
}

std::size_t images_bytes(const ChartImages& images) {
    std::size_t total = 0;
    // Names count too: a 5-byte name with 100 bytes of content adds 105.
    for (const auto& [name, bytes] : images) total += name.size() + bytes.size();
    return total;
}

}  // namespace

RunCacheBudgets RunCacheBudgets::from_environment() {
    RunCacheBudgets budgets;
    budgets.dashboards = budget_from_env("QUENLOR_DASHBOARD_CACHE_MAX_BYTES", budgets.dashboards);
    budgets.datasets = budget_from_env("QUENLOR_DASHBOARD_DATASETS_MAX_BYTES", budgets.datasets);
    budgets.images = budget_from_env("QUENLOR_CHART_IMAGES_MAX_BYTES", budgets.images);
    return budgets;
}

RunCaches::RunCaches(RunCacheBudgets budgets)
    : dashboards_(budgets.dashboards), datasets_(budgets.datasets), images_(budgets.images) {}

void RunCaches::put_dashboard(std::string runtime_id, std::string text, std::chrono::nanoseconds* waited) {
    // Measured before the call, because the text is moved away inside it.
    const std::size_t bytes = text.size();
    dashboards_.put(std::move(runtime_id), std::make_shared<const std::string>(std::move(text)), bytes, waited);
}

std::shared_ptr<const std::string> RunCaches::dashboard(std::string_view runtime_id, std::chrono::nanoseconds* waited) {
    return dashboards_.get(runtime_id, waited);
}

void RunCaches::put_dataset(std::string id, codec::JsonValue value) {
    // Writes the value out just to measure it; put_dataset_text avoids that cost when the text
    // already exists.
    const std::size_t bytes = codec::to_json_text(value).size();
    datasets_.put(std::move(id), std::make_shared<const CachedDataset>(CachedDataset{std::move(value), bytes}), bytes);
}

void RunCaches::put_dataset_text(std::string id, std::string text, bool evidence, std::chrono::nanoseconds* waited) {
    const std::size_t bytes = text.size();
    auto entry = std::make_shared<CachedDataset>();
    entry->text_bytes = bytes;
    entry->text = std::move(text);
    entry->evidence = evidence;
    datasets_.put(std::move(id), std::move(entry), bytes, waited);
}

namespace {

std::shared_ptr<const codec::JsonValue> value_of(std::shared_ptr<const CachedDataset> entry) {
    if (!entry) return nullptr;
    // The aliasing pointer shares ownership of the entry, so the value outlives eviction without
    // being copied. A text entry is parsed anew on each call.
    if (entry->text.empty()) return std::shared_ptr<const codec::JsonValue>(entry, &entry->value);
    return std::make_shared<const codec::JsonValue>(codec::JsonValue::parse(entry->text));
}

}  // namespace

std::shared_ptr<const codec::JsonValue> RunCaches::dataset(std::string_view id) { return value_of(datasets_.get(id)); }

std::shared_ptr<const codec::JsonValue> RunCaches::evidence_dataset(std::string_view id) {
    auto entry = datasets_.get(id);
    // put_dataset leaves the mark false, so a value stored that way answers null here even when
    // present.
    return entry && entry->evidence ? value_of(std::move(entry)) : nullptr;
}

std::string cached_dataset_text(const CachedDataset& entry) {
    if (!entry.text.empty()) return entry.text;
    std::string text;
    text.reserve(entry.text_bytes);
    codec::write_json_text(text, entry.value);
    return text;
}


std::shared_ptr<const CachedDataset> RunCaches::cached_dataset(std::string_view id) { return datasets_.get(id); }

std::optional<std::string> RunCaches::put_image(const std::string& runtime_id, std::string name, std::string bytes) {
    if (bytes.size() > kChartImageMaxBytes) {
        return "chart image exceeds " + std::to_string(kChartImageMaxBytes) + " bytes";
    }
    // Held from read to store: otherwise two writers could start from the same set, and the later
    // store would drop the other's image.
    std::lock_guard writer(images_write_);
    auto current = images_.get(runtime_id);
    // Readers may still hold the current set, so the change is made on a copy.
    auto next = std::make_shared<ChartImages>(current ? *current : ChartImages{});
    bool replaced = false;
    for (auto& [existing, data] : *next) {
        if (existing == name) {
            data = std::move(bytes);
            replaced = true;
            break;
        }
    }
    if (!replaced) next->emplace_back(std::move(name), std::move(bytes));
    const std::size_t size = images_bytes(*next);
    images_.put(runtime_id, std::move(next), size);
    return std::nullopt;
}

std::shared_ptr<const ChartImages> RunCaches::images(std::string_view runtime_id) { return images_.get(runtime_id); }

}  // namespace quenlor::app

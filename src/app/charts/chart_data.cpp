/*
 * Answers a chart id with dataset text and turns a time text into a bar index. The dataset half
 * searches the run caches first and falls back to a fixed sample, so its branches run from the
 * most specific id to the least. The time half reads the text into an instant, cuts it to whole
 * milliseconds and compares that with bar times cut the same way. Because both sides go through
 * truncated_millis, exact-map keys and nearest-bar gaps share one unit.
 */
#include "app/charts/chart_data.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "app/charts/backtest_datasets.h"
#include "app/charts/payload_records.h"
#include "app/charts/samples.h"
#include "common/codec/record.h"
#include "common/log/log.h"
#include "zir/market/utc_time.h"

namespace quenlor::app {

// An id without a dash has no kind and gives an empty string, as does one that starts with a dash.
std::string chart_kind(std::string_view chart_id) {
    const std::size_t dash = chart_id.find('-');
    if (dash == std::string_view::npos) return {};
    return std::string(chart_id.substr(0, dash));
}

namespace {

// Written after the cache's lock is released; the handle keeps the value.
std::string cached_text(const std::shared_ptr<const CachedDataset>& entry) { return cached_dataset_text(*entry); }

}  // namespace

// The order of the branches decides the answer. A "runtime-" chart returns from its own branch
// whether or not its run is cached, so data_source_id is ignored for it.
TextAnswer get_chart_data(RunCaches& caches, std::string_view chart_id,
                                                const codec::JsonValue& form_data,
                                                const std::optional<std::string>& data_source_id) {
    log::debug("Fetching chart data for chart: " + std::string(chart_id));
    const std::string kind = chart_kind(chart_id);
    if (chart_id.size() >= 8 && chart_id.starts_with("runtime-")) {
        const std::string_view rest = chart_id.substr(8);
        // For "runtime-42-equity", rest is "42-equity" and the id is "42". With no second dash,
        // find gives npos and substr keeps the whole rest.
        const std::string id(rest.substr(0, rest.find('-')));
        auto value = caches.cached_dataset(id);
        if (!value) return {std::string(kEmptyChartDataset)};
        return {cached_text(value)};
    }
    if (data_source_id) {
        auto value = caches.cached_dataset(*data_source_id);
        if (value) return {cached_text(value)};
        // Only an id starting with "ds-" turns a cache miss into a failure; another unknown id
        // falls through to the sample below.
        if (data_source_id->starts_with("ds-")) return TextAnswer::failure(std::string(kDatasetMissingPrefix) + *data_source_id);
    }
    std::string viz;
    // The object check must come before the lookup, and the type check before get. When either
    // fails, viz stays empty and the sample is chosen with the kind and an empty viz.
    if (form_data.is_object()) {
        auto found = form_data.find("viz_type");
        if (found != form_data.end() && found->is_string()) viz = found->get<std::string>();
    }
    return {std::string(sample_dataset_text(choose_sample_dataset(kind, viz)))};
}

TextAnswer get_dashboard_data(std::string_view kind, std::string_view id) {
    log::debug("Fetching dashboard data for type: " + std::string(kind) + ", id: " + std::string(id));
    return {dashboard_json_text(create_mock_dashboard_data(kind, id))};
}

namespace {

// A cursor over the text. A failed digits or literal call leaves the position, and digits its
// output, unchanged.
struct Reader {
    std::string_view text;
    std::size_t at = 0;

    bool digits(int count, int& out) {
        if (at + static_cast<std::size_t>(count) > text.size()) return false;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text[at + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        at += static_cast<std::size_t>(count);
        out = value;
        return true;
    }
    bool literal(char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
};

// The fields come from digit runs and cannot be negative, so only upper bounds are checked; ok()
// rejects dates such as February 30. Second 60 is accepted and rolls over: 23:59:60 becomes the
// next midnight.
std::optional<zir::UtcDateTime> civil(int y, int m, int d, int hh, int mm, int ss) {
    using namespace std::chrono;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    // Only a time an instant holds (a four-digit year's seconds fit easily).
    const std::int64_t day = sys_days(ymd).time_since_epoch().count();
    return zir::utc_from_unix_seconds(day * 86400 + hh * 3600 + mm * 60 + ss);
}

// A date with `date_sep` and, when `time_sep` is given, a time after it.
std::optional<zir::UtcDateTime> read_format(std::string_view text, char date_sep, std::optional<char> time_sep) {
    Reader r{text};
    int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
    if (!r.digits(4, y) || !r.literal(date_sep) || !r.digits(2, m) || !r.literal(date_sep) || !r.digits(2, d)) {
        return std::nullopt;
    }
    if (time_sep) {
        if (!r.literal(*time_sep) || !r.digits(2, hh) || !r.literal(':') || !r.digits(2, mm) || !r.literal(':') ||
            !r.digits(2, ss)) {
            return std::nullopt;
        }
    }
    // Leftover characters reject the reading; otherwise a date-only format would accept
    // "2024-01-05 junk".
    if (r.at != text.size()) return std::nullopt;
    return civil(y, m, d, hh, mm, ss);
}

// The first reading that fits wins. "2024-01-05" fails as a date-time with 'T', then matches the
// date-only reading of the same table row, as midnight UTC.
std::optional<zir::UtcDateTime> read_any_time(std::string_view text) {
    if (auto instant = zir::parse_rfc3339(text)) return instant;
    struct Format {
        char date_sep;
        std::optional<char> time_sep;
    };
    static const Format kFormats[] = {{'-', 'T'}, {'-', ' '}, {'-', std::nullopt}, {'/', std::nullopt}};
    for (const Format& format : kFormats) {
        if (format.time_sep) {
            if (auto time = read_format(text, format.date_sep, format.time_sep)) return time;
        }
        if (auto date = read_format(text, format.date_sep, std::nullopt)) return date;
    }
    return std::nullopt;
}

// Flooring to the day first leaves a rest that is not negative, so the cast, which cuts toward
// zero, cuts toward the past before 1970 too. Half a millisecond before 1970 is day -1 plus
// 86399999.5 ms, giving -1; casting the whole span would give 0.
std::int64_t truncated_millis(zir::UtcDateTime time) {
    using namespace std::chrono;
    const auto days_part = floor<days>(time);
    const auto rest = time - days_part;
    return days_part.time_since_epoch().count() * 86'400'000 +
           duration_cast<milliseconds>(rest).count();
}

}  // namespace

BarIndex::BarIndex(const std::vector<zir::UtcDateTime>& bars) {
    millis_.reserve(bars.size());
    for (const zir::UtcDateTime bar : bars) {
        const std::int64_t millis = truncated_millis(bar);
        // One step backwards clears the flag for good, and nearest then scans instead of halving.
        // Equal neighbours keep it set.
        if (!millis_.empty() && millis < millis_.back()) ascending_ = false;
        millis_.push_back(millis);
    }
}

std::size_t BarIndex::nearest(std::int64_t millis) const {
    // The subtraction is done unsigned, larger minus smaller, because the signed difference of two
    // far-apart times could overflow.
    const auto gap = [millis](std::int64_t bar) {
        return bar > millis ? static_cast<std::uint64_t>(bar) - static_cast<std::uint64_t>(millis)
                            : static_cast<std::uint64_t>(millis) - static_cast<std::uint64_t>(bar);
    };
    if (millis_.empty()) return 0;
    if (ascending_) {
        // The first bar at or after the time, and the first bar of the
        // time just before it: the nearer one, the earlier on a tie.
        const auto after = std::lower_bound(millis_.begin(), millis_.end(), millis);
        if (after == millis_.begin()) return 0;
        // The second search steps back to the first of several equal times. With bars 10, 20, 20,
        // 30 and time 24, after is index 3 and before is index 1; the gaps are 4 and 6, so the
        // answer is 1. Time 25 ties at 5 and also gives 1.
        const auto before = std::lower_bound(millis_.begin(), after, *(after - 1));
        if (after == millis_.end() || gap(*before) <= gap(*after)) return static_cast<std::size_t>(before - millis_.begin());
        return static_cast<std::size_t>(after - millis_.begin());
    }
    std::size_t best = 0;
    std::uint64_t best_gap = UINT64_MAX;
    for (std::size_t i = 0; i < millis_.size(); ++i) {
        // The strict comparison keeps the lower index on a tie, matching the halving branch.
        if (gap(millis_[i]) < best_gap) {
            best_gap = gap(millis_[i]);
            best = i;
        }
    }
    return best;
}

// The exact map must be keyed by the values unix_millis gives and hold indexes into the same bars;
// a hit is returned as it stands.
std::size_t BarIndex::index_of(std::string_view text, const std::unordered_map<std::int64_t, std::size_t>& exact) const {
    if (text.empty()) return 0;
    const auto instant = read_any_time(text);
    if (!instant) return 0;
    const std::int64_t millis = truncated_millis(*instant);
    if (!exact.empty()) {
        auto found = exact.find(millis);
        if (found != exact.end()) return found->second;
    }
    return nearest(millis);
}

std::int64_t unix_millis(zir::UtcDateTime time) { return truncated_millis(time); }

std::size_t parse_any_ts_to_index(std::string_view text, const std::unordered_map<std::int64_t, std::size_t>& exact,
                                  const std::vector<zir::UtcDateTime>& bars) {
    // Answering here avoids converting every bar for an empty text.
    if (text.empty()) return 0;
    return BarIndex(bars).index_of(text, exact);
}

}  // namespace quenlor::app

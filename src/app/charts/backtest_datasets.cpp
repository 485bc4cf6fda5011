#include "app/charts/backtest_datasets.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <limits>
#include <system_error>

#include "common/codec/json_text_writer.h"
#include "common/float_text.h"
#include "common/parallel/parallel.h"

namespace quenlor::app {

namespace {

using codec::JsonValue;

std::chrono::sys_days utc_day(zir::UtcDateTime time) { return std::chrono::floor<std::chrono::days>(time); }

}  // namespace

std::string fixed_decimals(double value, int decimals) {
    if (!std::isfinite(value)) return float_text(value);
    // The longest fixed text of a double is 309 digits before the point.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc{}) return float_text(value);
    return std::string(buffer, end);
}

std::string format_metric_value(const JsonValue& metrics, std::string_view name, std::string_view pattern) {
    if (!metrics.is_object()) return "-";
    auto found = metrics.find(name);
    if (found == metrics.end() || !found->is_number()) return "-";
    const double value = found->get<double>();
    if (pattern == "{:.2}%") return fixed_decimals(value, 2) + "%";
    if (pattern == "{:.2}") return fixed_decimals(value, 2);
    std::string out;
    append_plain_float_text(out, value);
    return out;
}

std::int64_t timestamp_millis(zir::UtcDateTime time) noexcept {
    return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

namespace {

struct SummaryRow {
    const char* label;
    const char* metric;
    const char* pattern;
};
constexpr SummaryRow kSummaryRows[] = {
    {"Total Return", "AllPercent", "{:.2}%"},
    {"CAR", "CAR", "{:.2}%"},
    {"Profit Factor", "ProfitFactor", "{:.2}"},
    {"Sharpe Ratio", "SharpeRatio", "{:.2}"},
    {"Volatility (ann.)", "AnnualizedVolatility", "{:.2}%"},
    {"Max Drawdown", "MaxSystemDrawdownPercent", "{:.2}%"},
    {"Recovery Factor", "RecoveryFactor", "{:.2}"},
    {"Exposure%", "ExposurePercent", "{:.2}%"},
};

// `{"colnames":[...],"coltypes":[...],"data":[` for the columns given as
// their JSON text.
void open_dataset(std::string& out, std::string_view columns_and_types) {
    out += "{";
    out += columns_and_types;
    out += ",\"data\":[";
}

void close_dataset(std::string& out) { out += "]}"; }



// Text written at a cursor into memory with room for it: the series rows
// are many and short.
class Cursor {
 public:
    explicit Cursor(char* at) : at_(at) {}
    char* at() const { return at_; }
    void text(std::string_view part) {
        std::memcpy(at_, part.data(), part.size());
        at_ += part.size();
    }
    // At most 20 bytes.
    void integer(std::int64_t value) {
        // The milliseconds from 2001 on have thirteen digits (a time in
        // nanoseconds ends in 2262): written by pairs, without to_chars'
        // count of the digits.
        if (value >= 1'000'000'000'000 && value < 10'000'000'000'000) {
            const auto v = static_cast<std::uint64_t>(value);
            const auto high = static_cast<std::uint32_t>(v / 100'000'000);  // five digits
            const auto low = static_cast<std::uint32_t>(v % 100'000'000);
            at_[0] = static_cast<char>('0' + high / 10'000);
            pair(at_ + 1, high / 100 % 100);
            pair(at_ + 3, high % 100);
            pair(at_ + 5, low / 1'000'000);
            pair(at_ + 7, low / 10'000 % 100);
            pair(at_ + 9, low / 100 % 100);
            pair(at_ + 11, low % 100);
            at_ += 13;
            return;
        }
        at_ = std::to_chars(at_, at_ + 20, value).ptr;
    }
    // At most kFloatTextCapacity bytes of room, 24 written.
    void number(double value) {
        if (std::isfinite(value)) {
            at_ += write_float_text(at_, value);
        } else {
            text("null");
        }
    }

 private:
    static void pair(char* p, std::uint32_t two_digits) {
        static constexpr char kPairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        std::memcpy(p, kPairs + 2 * two_digits, 2);
    }

    char* at_;
};

// Rows written straight into `out`: it grows once by the room of `rows`
// rows of at most `longest` bytes (and a number's spare room past the
// last), and is cut back to what was written. Its capacity keeps the room.
class RowsInPlace {
 public:
    RowsInPlace(std::string& out, std::size_t rows, std::size_t longest) : out_(out), start_(out.size()) {
        out_.resize(start_ + rows * longest + kFloatTextCapacity);
    }
    RowsInPlace(const RowsInPlace&) = delete;
    RowsInPlace& operator=(const RowsInPlace&) = delete;
    ~RowsInPlace() { out_.resize(written_); }
    Cursor cursor() { return Cursor(out_.data() + start_); }
    void done(const Cursor& at) { written_ = static_cast<std::size_t>(at.at() - out_.data()); }

 private:
    std::string& out_;
    std::size_t start_;
    std::size_t written_ = start_;
};

// Rows [0, rows) written side by side in blocks when they are many: each
// block at a cursor into its own stretch of room (`longest` bytes a row),
// the blocks then appended in order. `row(cursor, i)` writes row i after a
// comma, or nothing; the first row written loses its comma.
template <class Row>
void append_rows_in_blocks(std::string& out, std::size_t rows, std::size_t longest, const Row& row) {
    constexpr std::size_t kBlock = 512;
    const std::size_t blocks = (rows + kBlock - 1) / kBlock;
    const std::size_t room = kBlock * longest + kFloatTextCapacity;
    const auto drop_first_comma = [](std::string_view text, bool first) {
        return first && !text.empty() ? text.substr(1) : text;
    };
    if (blocks <= 1) {
        const std::size_t start = out.size();
        {
            RowsInPlace in_place(out, rows, longest);
            Cursor at = in_place.cursor();
            for (std::size_t i = 0; i < rows; ++i) row(at, i);
            in_place.done(at);
        }
        if (out.size() > start) out.erase(start, 1);
        return;
    }
    const std::unique_ptr<char[]> room_of_all = std::make_unique_for_overwrite<char[]>(blocks * room);
    std::vector<std::size_t> written(blocks);
    parallel::for_each_index(0, blocks, [&](std::size_t b) {
        char* const base = room_of_all.get() + b * room;
        Cursor at(base);
        for (std::size_t i = b * kBlock, end = std::min(rows, i + kBlock); i < end; ++i) row(at, i);
        written[b] = static_cast<std::size_t>(at.at() - base);
    });
    std::size_t size = 0;
    for (const std::size_t n : written) size += n;
    out.reserve(out.size() + size);
    bool first = true;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::string_view text = drop_first_comma({room_of_all.get() + b * room, written[b]}, first);
        first = first && written[b] == 0;
        out += text;
    }
}

// The kernel of every change at every grid point. From the grid point
// nearest a change, whose z is at most half a step, the kernel at the next
// point is the last one times exp(-z*d - d*d/2), a ratio that itself
// shrinks by exp(-d*d) a step: two exponentials a change instead of one a
// point. Four changes walk side by side, their terms and ratios two to a
// vector, and the groups of two blocks of changes walk in step, each block
// into its own sums: every walk is a chain of products, and the other
// lanes fill the time each product waits for the last.
//
// Each point of a block's sums takes its terms in a fixed order, the order
// of the plain walk: the group's peaks (lane order), then a step outwards
// at a time, each step's terms in lane order, first upwards, then
// downwards. A lane past the grid's end adds to the padding around it
// (kSumsPad points on either side) rather than being tested at every step;
// a lane whose term has underflowed to zero, or that has no change, adds
// +0, which leaves a sum of positive terms as it is. A walk ends once every
// term is zero or every lane is past the end.
using Pair = double __attribute__((vector_size(16)));
using PairBits = std::int64_t __attribute__((vector_size(16)));

constexpr int kSumsPad = 80;  // at least the grid's points less one
constexpr std::size_t kLanes = 4;

// The changes of one block and its sums (at grid point 0 of points + 2 *
// kSumsPad, the padding below it included).
struct KernelBlock {
    std::span<const double> changes;
    double* sums;
};

// One group of a block, set up: its peaks added, its walks' first terms.
struct KernelGroup {
    Pair term[2];
    Pair up[2];    // the ratios upwards
    Pair down[2];  // and downwards
    double* from[kLanes];  // each lane's nearest point
    int lowest;
    int highest;
};

struct KernelGrid {
    double low;
    double high;
    double h;
    int points;
    double step;
    double d;
    double shrink;

    KernelGrid(double low_, double high_, double h_, int points_)
        : low(low_), high(high_), h(h_), points(points_), step((high - low) / static_cast<double>(points - 1)),
          d(step / h), shrink(std::exp(-d * d)) {}
    double x_at(int k) const { return low + (high - low) * k / static_cast<double>(points - 1); }

    // The group of up to four changes from `first` (lanes past the end
    // walk zeros from point 0).
    KernelGroup group(const KernelBlock& block, std::size_t first) const {
        const std::size_t lanes = first < block.changes.size() ? std::min(kLanes, block.changes.size() - first) : 0;
        int nearest[kLanes] = {};
        double peak[kLanes] = {}, ratio[kLanes] = {}, back_ratio[kLanes] = {};
        KernelGroup g;
        g.lowest = points - 1;
        g.highest = 0;
        for (std::size_t j = 0; j < lanes; ++j) {
            const double v = block.changes[first + j];
            nearest[j] = std::clamp(static_cast<int>(std::lround((v - low) / step)), 0, points - 1);
            const double z = (x_at(nearest[j]) - v) / h;
            peak[j] = std::exp(-0.5 * z * z);
            ratio[j] = std::exp(-z * d - 0.5 * d * d);
            back_ratio[j] = std::exp(z * d - 0.5 * d * d);
            // A peak of zero adds nothing on either side, whatever its
            // ratios are (NaN where d * d overflows).
            if (peak[j] == 0.0) ratio[j] = back_ratio[j] = 0.0;
            block.sums[nearest[j]] += peak[j];
            g.lowest = std::min(g.lowest, nearest[j]);
            g.highest = std::max(g.highest, nearest[j]);
        }
        if (lanes == 0) g.lowest = points - 1;
        g.term[0] = Pair{peak[0], peak[1]};
        g.term[1] = Pair{peak[2], peak[3]};
        g.up[0] = Pair{ratio[0], ratio[1]};
        g.up[1] = Pair{ratio[2], ratio[3]};
        g.down[0] = Pair{back_ratio[0], back_ratio[1]};
        g.down[1] = Pair{back_ratio[2], back_ratio[3]};
        for (std::size_t j = 0; j < kLanes; ++j) g.from[j] = block.sums + nearest[j];
        return g;
    }
};

// One direction of the walks of kGroups groups: kStride +1 upwards, -1
// downwards; at most `steps` steps. Whether every term is zero is asked
// every fourth step: the steps between add zeros, which change nothing.
template <std::size_t kGroups, std::ptrdiff_t kStride>
void walk_groups(const KernelGroup* groups, double shrink, int steps) {
    constexpr std::size_t kPairs = 2 * kGroups;
    const Pair s = {shrink, shrink};
    Pair t[kPairs], r[kPairs];
    double* p[2 * kPairs];
    for (std::size_t g = 0; g < kGroups; ++g) {
        for (std::size_t i = 0; i < 2; ++i) {
            t[2 * g + i] = groups[g].term[i];
            r[2 * g + i] = kStride > 0 ? groups[g].up[i] : groups[g].down[i];
        }
        for (std::size_t j = 0; j < kLanes; ++j) p[kLanes * g + j] = groups[g].from[j] + kStride;
    }
    const auto one_step = [&](std::ptrdiff_t m) {
        for (std::size_t i = 0; i < kPairs; ++i) {
            t[i] *= r[i];
            r[i] *= s;
        }
        // In lane order within each group.
        for (std::size_t i = 0; i < kPairs; ++i) {
            p[2 * i][m * kStride] += t[i][0];
            p[2 * i + 1][m * kStride] += t[i][1];
        }
    };
    const auto all_zero = [&] {
        // The terms are +0 or above: all their bits are clear only at +0.
        PairBits bits = std::bit_cast<PairBits>(t[0]);
        for (std::size_t i = 1; i < kPairs; ++i) bits |= std::bit_cast<PairBits>(t[i]);
        return (bits[0] | bits[1]) == 0;
    };
    int m = 0;
    for (; m + 4 <= steps; m += 4) {
        one_step(0);
        one_step(1);
        one_step(2);
        one_step(3);
        if (all_zero()) return;
        for (double*& at : p) at += 4 * kStride;
    }
    for (std::ptrdiff_t rest = 0; m < steps; ++m, ++rest) one_step(rest);
}

template <std::size_t kGroups>
void walk(const KernelGroup* groups, const KernelGrid& grid) {
    int up_steps = 0;
    int down_steps = 0;
    for (std::size_t g = 0; g < kGroups; ++g) {
        up_steps = std::max(up_steps, grid.points - 1 - groups[g].lowest);
        down_steps = std::max(down_steps, groups[g].highest);
    }
    walk_groups<kGroups, 1>(groups, grid.shrink, up_steps);
    walk_groups<kGroups, -1>(groups, grid.shrink, down_steps);
}

// The kernels of one block, or of two side by side; points <= kSumsPad + 1.
void kernel_sums(const KernelBlock* blocks, std::size_t count, double low, double high, double h, int points) {
    const KernelGrid grid(low, high, h, points);
    std::size_t longest = 0;
    for (std::size_t b = 0; b < count; ++b) longest = std::max(longest, blocks[b].changes.size());
    for (std::size_t first = 0; first < longest; first += kLanes) {
        if (count == 2 && first < blocks[0].changes.size() && first < blocks[1].changes.size()) {
            const KernelGroup both[2] = {grid.group(blocks[0], first), grid.group(blocks[1], first)};
            walk<2>(both, grid);
        } else {
            for (std::size_t b = 0; b < count; ++b) {
                if (first >= blocks[b].changes.size()) continue;
                const KernelGroup one = grid.group(blocks[b], first);
                walk<1>(&one, grid);
            }
        }
    }
}

// Calls `each(i, change)` for every day i whose equity and the day before's
// are finite, the day before's not zero: change = the percent move.
// Whether day i (at least 1) has a change, and the change.
bool daily_change(const std::vector<double>& values, std::size_t i, double& change) {
    const double prev = values[i - 1];
    const double cur = values[i];
    if (!std::isfinite(cur) || !std::isfinite(prev) || prev == 0.0) return false;
    change = (cur - prev) / prev * 100.0;
    return true;
}

template <class Each>
void for_each_daily_change(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values,
                           Each&& each) {
    const std::size_t n = std::min(dates.size(), values.size());
    double change = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        if (daily_change(values, i, change)) each(i, change);
    }
}

}  // namespace

void append_summary_dataset(std::string& out, const JsonValue& metrics) {
    open_dataset(out, R"("colnames":["metric","value","change"],"coltypes":[1,1,1])");
    bool first = true;
    for (const SummaryRow& row : kSummaryRows) {
        if (!first) out += ',';
        first = false;
        out += "{\"metric\":";
        codec::append_json_string(out, row.label);
        out += ",\"value\":";
        codec::append_json_string(out, format_metric_value(metrics, row.metric, row.pattern));
        out += ",\"change\":\"\"}";
    }
    close_dataset(out);
}

JsonValue metrics_to_summary_dataset(const JsonValue& metrics) {
    std::string text;
    append_summary_dataset(text, metrics);
    return JsonValue::parse(text);
}

bool equity_series_within_date_range(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values,
                                     zir::UtcDateTime start, zir::UtcDateTime end) {
    const auto first = utc_day(start);
    const auto last = utc_day(end);
    if (last < first || dates.empty() || values.empty()) return true;
    if (dates.size() != values.size()) return false;
    return std::all_of(dates.begin(), dates.end(), [&](zir::UtcDateTime at) {
        const auto day = utc_day(at);
        return day >= first && day <= last;
    });
}

std::pair<std::vector<zir::UtcDateTime>, std::vector<double>> trim_equity_series_to_date_range(
    const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values, zir::UtcDateTime start,
    zir::UtcDateTime end) {
    if (equity_series_within_date_range(dates, values, start, end)) return {dates, values};
    const auto first = utc_day(start);
    const auto last = utc_day(end);
    std::pair<std::vector<zir::UtcDateTime>, std::vector<double>> kept;
    const std::size_t n = std::min(dates.size(), values.size());
    kept.first.reserve(n);
    kept.second.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto day = utc_day(dates[i]);
        if (day < first || day > last) continue;
        kept.first.push_back(dates[i]);
        kept.second.push_back(values[i]);
    }
    return kept;
}

namespace {

void append_equity_rows(std::string& out, const std::vector<zir::UtcDateTime>& dates,
                        const std::vector<double>& values) {
    const std::size_t n = std::min(dates.size(), values.size());
    // The separator and key, the milliseconds, the key, the longest
    // shortest double and the brace: 16 + 20 + 10 + 24 + 1 bytes.
    append_rows_in_blocks(out, n, 71, [&](Cursor& at, std::size_t i) {
        at.text(R"(,{"__timestamp":)");
        at.integer(timestamp_millis(dates[i]));
        at.text(R"(,"Equity":)");
        at.number(values[i]);
        at.text("}");
    });
}

}  // namespace

JsonValue equity_curve_rows(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values) {
    std::string text = "[";
    append_equity_rows(text, dates, values);
    text += ']';
    return JsonValue::parse(text);
}

void append_equity_curve_dataset(std::string& out, const std::vector<zir::UtcDateTime>& dates,
                                 const std::vector<double>& values) {
    open_dataset(out, R"("colnames":["__timestamp","Equity"],"coltypes":[2,0])");
    append_equity_rows(out, dates, values);
    close_dataset(out);
}

JsonValue build_equity_curve_dataset(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values) {
    std::string text;
    append_equity_curve_dataset(text, dates, values);
    return JsonValue::parse(text);
}

std::vector<double> append_daily_pnl_percent_dataset(std::string& out, const std::vector<zir::UtcDateTime>& dates,
                                                     const std::vector<double>& values) {
    open_dataset(out, R"("colnames":["__timestamp","Daily PnL %"],"coltypes":[2,0])");
    // As the equity rows: 16 + 20 + 15 + 24 + 12 + 7 + 2 bytes. Day 0 has
    // no day before it.
    append_rows_in_blocks(out, std::min(dates.size(), values.size()), 96, [&](Cursor& at, std::size_t i) {
        double change = 0.0;
        if (i == 0 || !daily_change(values, i, change)) return;
        at.text(R"(,{"__timestamp":)");
        at.integer(timestamp_millis(dates[i]));
        at.text(R"(,"Daily PnL %":)");
        at.number(change);
        at.text(R"(,"__color":")");
        at.text(change >= 0.0 ? kPositiveColor : kNegativeColor);
        at.text(R"("})");
    });
    close_dataset(out);
    return daily_pnl_changes(dates, values);
}

std::vector<double> daily_pnl_changes(const std::vector<zir::UtcDateTime>& dates, const std::vector<double>& values) {
    std::vector<double> changes;
    changes.reserve(std::min(dates.size(), values.size()));
    for_each_daily_change(dates, values, [&](std::size_t, double change) { changes.push_back(change); });
    return changes;
}

std::pair<JsonValue, std::vector<double>> build_daily_pnl_percent_dataset(const std::vector<zir::UtcDateTime>& dates,
                                                                         const std::vector<double>& values) {
    std::string text;
    std::vector<double> changes = append_daily_pnl_percent_dataset(text, dates, values);
    return {JsonValue::parse(text), std::move(changes)};
}

void append_daily_pnl_distribution_dataset(std::string& out, const std::vector<double>& changes) {
    open_dataset(out, R"("colnames":["Daily PnL %","Density"],"coltypes":[0,0])");
    const std::size_t n = changes.size();
    if (n < 2) {
        close_dataset(out);
        return;
    }
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    bool finite = true;
    for (double v : changes) {
        sum += v;
        finite = finite && std::isfinite(v);
        if (std::isnan(v)) continue;
        min = std::min(min, v);
        max = std::max(max, v);
    }
    const double count = static_cast<double>(n);
    const double mean = sum / count;
    double squares = 0.0;
    for (double v : changes) squares += (v - mean) * (v - mean);
    const double variance = squares / count;
    const double sd = std::sqrt(std::max(variance, 0.0));
    const double span = max - min > 0.0 ? max - min : std::max(4.0 * sd, 1.0);
    const double pad = 0.15 * span;
    const double low = min - pad;
    const double high = max + pad;
    const double h = std::max(std::max(sd, 0.000001) * 1.06 * std::pow(count, -0.2), 0.0001);
    constexpr double kSqrtTwoPi = 2.5066282746310002;
    constexpr int kPoints = 80;
    double sums[kPoints] = {};
    const double step_ratio = (high - low) / (kPoints - 1) / h;
    if (finite && std::isfinite(low) && std::isfinite(high) && std::isfinite(h) && std::isfinite(step_ratio)) {
        // Fixed blocks of changes side by side, their sums added in block
        // order: the same text whatever the threads.
        constexpr std::size_t kBlock = 640;
        const std::size_t blocks = (n + kBlock - 1) / kBlock;
        static_assert(kPoints <= kSumsPad + 1);
        using PaddedSums = std::array<double, kPoints + 2 * kSumsPad>;
        std::vector<PaddedSums> partial(blocks, PaddedSums{});
        const auto block_at = [&](std::size_t b) {
            const std::size_t first = b * kBlock;
            return KernelBlock{std::span<const double>(changes).subspan(first, std::min(kBlock, n - first)),
                               partial[b].data() + kSumsPad};
        };
        parallel::for_ranges(0, blocks, 1, [&](parallel::IndexRange range) {
            // Two blocks at a time where a thread takes several.
            for (std::size_t b = range.begin(); b < range.end(); b += 2) {
                const KernelBlock pair[2] = {block_at(b), b + 1 < range.end() ? block_at(b + 1) : KernelBlock{}};
                kernel_sums(pair, b + 1 < range.end() ? 2 : 1, low, high, h, kPoints);
            }
        });
        for (const auto& block : partial) {
            for (int k = 0; k < kPoints; ++k) sums[k] += block[static_cast<std::size_t>(kSumsPad + k)];
        }
    } else {
        // Degenerate changes (an infinite one): every kernel on its own.
        for (int k = 0; k < kPoints; ++k) {
            const double x = low + (high - low) * k / 79.0;
            for (double v : changes) {
                const double z = (x - v) / h;
                sums[k] += std::exp(-0.5 * z * z);
            }
        }
    }
    {
        // The separator and key, a number, the key, a number, the brace:
        // 16 + 24 + 11 + 24 + 1 bytes.
        RowsInPlace rows(out, kPoints, 76);
        Cursor at = rows.cursor();
        for (int k = 0; k < kPoints; ++k) {
            const double x = low + (high - low) * k / 79.0;
            at.text(k > 0 ? R"(,{"Daily PnL %":)" : R"({"Daily PnL %":)");
            at.number(x);
            at.text(R"(,"Density":)");
            at.number(sums[k] / kSqrtTwoPi / (count * h));
            at.text("}");
        }
        rows.done(at);
    }
    close_dataset(out);
}

JsonValue build_daily_pnl_distribution_dataset(const std::vector<double>& changes) {
    std::string text;
    append_daily_pnl_distribution_dataset(text, changes);
    return JsonValue::parse(text);
}

std::vector<double> read_numeric_series(const JsonValue& values) {
    std::vector<double> out;
    if (!values.is_array()) return out;
    out.reserve(values.size());
    for (const JsonValue& value : values) {
        if (value.is_number()) {
            out.push_back(value.get<double>());
        } else if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            std::size_t begin = 0;
            std::size_t end = text.size();
            while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
            while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
            double parsed = 0.0;
            const char* first = text.data() + begin;
            const char* last = text.data() + end;
            if (first < last && *first == '+') ++first;
            auto [ptr, error] = std::from_chars(first, last, parsed);
            out.push_back(error == std::errc{} && ptr == last && first != last ? parsed : 0.0);
        } else {
            out.push_back(0.0);
        }
    }
    return out;
}

std::vector<double> normalize_numeric_series(std::vector<double> values, std::size_t length) {
    const double fill = values.empty() ? 0.0 : values.back();
    values.resize(length, fill);
    return values;
}

void append_metrics_table_dataset(std::string& out, const JsonValue& metrics) {
    open_dataset(out, R"("colnames":["Metric","Value","Benchmark"],"coltypes":[1,1,1])");
    if (metrics.is_object()) {
        bool first = true;
        for (const auto& [name, value] : metrics.items()) {
            if (!first) out += ',';
            first = false;
            out += "{\"Metric\":";
            codec::append_json_string(out, name);
            out += ",\"Value\":";
            codec::append_json_string(out, value.is_number() ? fixed_decimals(value.get<double>(), 4) : std::string("-"));
            out += ",\"Benchmark\":\"\"}";
        }
    }
    close_dataset(out);
}

JsonValue build_metrics_table_dataset(const JsonValue& metrics) {
    std::string text;
    append_metrics_table_dataset(text, metrics);
    return JsonValue::parse(text);
}

const std::vector<std::string>& trades_table_columns() {
    static const std::vector<std::string> kColumns = {"Symbol", "Trade", "Date",    "Ex. date", "Price",
                                                      "Ex. Price", "%chg", "Profit", "%Profit", "Shares",
                                                      "%MAE",   "%MFE",  "#bars"};
    return kColumns;
}

JsonValue build_trades_table_dataset(JsonValue rows, std::string_view timeframe, bool intraday) {
    JsonValue out = JsonValue::object();
    out["colnames"] = JsonValue(trades_table_columns());
    out["coltypes"] = JsonValue(std::vector<int>{1, 1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    JsonValue metadata = JsonValue::object();
    metadata["timeframe"] = std::string(timeframe);
    metadata["intraday"] = intraday;
    metadata["dateTimeColumns"] = JsonValue(std::vector<std::string>{"Date", "Ex. date"});
    out["data"] = rows.is_array() ? std::move(rows) : JsonValue::array();
    out["metadata"] = std::move(metadata);
    return out;
}

}  // namespace quenlor::app

namespace quenlor::app {

void open_trades_table_dataset(std::string& out) {
    out += R"({"colnames":["Symbol","Trade","Date","Ex. date","Price","Ex. Price","%chg","Profit","%Profit","Shares","%MAE","%MFE","#bars"],"coltypes":[1,1,2,2,0,0,0,0,0,0,0,0,0],"data":)";
}

void close_trades_table_dataset(std::string& out, std::string_view timeframe, bool intraday) {
    out += ",\"metadata\":{\"timeframe\":";
    codec::append_json_string(out, timeframe);
    out += intraday ? ",\"intraday\":true" : ",\"intraday\":false";
    out += R"(,"dateTimeColumns":["Date","Ex. date"]}})";
}

void append_trades_table_dataset(std::string& out, std::string_view rows_json, std::string_view timeframe,
                                 bool intraday) {
    open_trades_table_dataset(out);
    out += rows_json;
    close_trades_table_dataset(out, timeframe, intraday);
}

}  // namespace quenlor::app

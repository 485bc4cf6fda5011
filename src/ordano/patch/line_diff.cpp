#include "ordano/patch/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

namespace ordano {
namespace {

constexpr std::ptrdiff_t kMaxEdits = 4096;

// Myers' greedy forward search over a[0..n) and b[0..m) (ids), keeping each
// round's frontier to walk the path back. Appends the ops with offsets.
void myers(const std::vector<std::uint32_t>& a, std::size_t a0, std::size_t n, const std::vector<std::uint32_t>& b,
           std::size_t b0, std::size_t m, std::vector<DiffOp>& out) {
  const auto N = static_cast<std::ptrdiff_t>(n), M = static_cast<std::ptrdiff_t>(m);
  const std::ptrdiff_t max_d = std::min<std::ptrdiff_t>(N + M, kMaxEdits);
  std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * max_d + 3), 0);
  const std::ptrdiff_t off = max_d + 1;
  std::vector<std::vector<std::ptrdiff_t>> trace;
  std::ptrdiff_t found_d = -1;
  for (std::ptrdiff_t d = 0; d <= max_d && found_d < 0; ++d) {
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      std::ptrdiff_t x;
      if (d == 0) {
        x = 0;
      } else if (k == -d || (k != d && v[static_cast<std::size_t>(off + k - 1)] < v[static_cast<std::size_t>(off + k + 1)])) {
        x = v[static_cast<std::size_t>(off + k + 1)];
      } else {
        x = v[static_cast<std::size_t>(off + k - 1)] + 1;
      }
      std::ptrdiff_t y = x - k;
      while (x < N && y < M && a[a0 + static_cast<std::size_t>(x)] == b[b0 + static_cast<std::size_t>(y)]) ++x, ++y;
      v[static_cast<std::size_t>(off + k)] = x;
      if (x >= N && y >= M) {
        found_d = d;
        break;
      }
    }
    trace.emplace_back(v.begin() + (off - d), v.begin() + (off + d + 1));
  }
  if (found_d < 0) {
    // Too far apart to search: the middle as removed, then added.
    for (std::size_t i = 0; i < n; ++i) out.push_back({DiffTag::Delete, a0 + i, b0});
    for (std::size_t j = 0; j < m; ++j) out.push_back({DiffTag::Insert, a0 + n, b0 + j});
    return;
  }
  std::vector<DiffOp> reversed;
  std::ptrdiff_t x = N, y = M;
  for (std::ptrdiff_t d = found_d; d > 0; --d) {
    const auto& prev = trace[static_cast<std::size_t>(d - 1)];
    const auto at = [&](std::ptrdiff_t k) { return prev[static_cast<std::size_t>(k + d - 1)]; };
    const std::ptrdiff_t k = x - y;
    const std::ptrdiff_t prev_k = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
    const std::ptrdiff_t prev_x = at(prev_k), prev_y = prev_x - prev_k;
    while (x > prev_x && y > prev_y) {
      --x, --y;
      reversed.push_back({DiffTag::Equal, a0 + static_cast<std::size_t>(x), b0 + static_cast<std::size_t>(y)});
    }
    if (x == prev_x) {
      reversed.push_back({DiffTag::Insert, a0 + static_cast<std::size_t>(x), b0 + static_cast<std::size_t>(prev_y)});
    } else {
      reversed.push_back({DiffTag::Delete, a0 + static_cast<std::size_t>(prev_x), b0 + static_cast<std::size_t>(y)});
    }
    x = prev_x, y = prev_y;
  }
  while (x > 0 && y > 0) {
    --x, --y;
    reversed.push_back({DiffTag::Equal, a0 + static_cast<std::size_t>(x), b0 + static_cast<std::size_t>(y)});
  }
  out.insert(out.end(), reversed.rbegin(), reversed.rend());
}

std::string range_text(std::size_t first, std::size_t count) {
  // 1-based start; an empty range names the line before it.
  const std::size_t start = count == 0 ? first : first + 1;
  if (count == 1) return std::to_string(start);
  return std::to_string(start) + "," + std::to_string(count);
}

void append_line(std::string& out, char prefix, std::string_view line) {
  out.push_back(prefix);
  out.append(line);
  if (!line.ends_with('\n')) out.append("\n\\ No newline at end of file\n");
}

}  // namespace

std::vector<std::string_view> split_lines_keeping_breaks(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto nl = text.find('\n', at);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  return lines;
}

std::vector<DiffOp> diff_lines(const std::vector<std::string_view>& old_lines,
                               const std::vector<std::string_view>& new_lines) {
  std::vector<DiffOp> ops;
  const std::size_t n = old_lines.size(), m = new_lines.size();
  std::size_t head = 0;
  while (head < n && head < m && old_lines[head] == new_lines[head]) ++head;
  std::size_t tail = 0;
  while (tail < n - head && tail < m - head && old_lines[n - 1 - tail] == new_lines[m - 1 - tail]) ++tail;
  ops.reserve(std::max(n, m) + 16);
  for (std::size_t i = 0; i < head; ++i) ops.push_back({DiffTag::Equal, i, i});
  // Lines as small ids, so the search compares integers.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  const auto id_of = [&](std::string_view line) {
    return ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second;
  };
  std::vector<std::uint32_t> a(n), b(m);
  for (std::size_t i = head; i < n - tail; ++i) a[i] = id_of(old_lines[i]);
  for (std::size_t j = head; j < m - tail; ++j) b[j] = id_of(new_lines[j]);
  myers(a, head, n - head - tail, b, head, m - head - tail, ops);
  for (std::size_t t = tail; t > 0; --t) ops.push_back({DiffTag::Equal, n - t, m - t});
  return ops;
}

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::size_t context) {
  const auto old_lines = split_lines_keeping_breaks(old_text);
  const auto new_lines = split_lines_keeping_breaks(new_text);
  const auto ops = diff_lines(old_lines, new_lines);
  std::string out;
  std::size_t i = 0;
  while (i < ops.size()) {
    std::size_t change = i;
    while (change < ops.size() && ops[change].tag == DiffTag::Equal) ++change;
    if (change == ops.size()) break;
    const std::size_t begin = change - std::min(context, change - i);
    // Extend over changes and over equal runs short enough to join.
    std::size_t end = change;
    while (true) {
      while (end < ops.size() && ops[end].tag != DiffTag::Equal) ++end;
      std::size_t run = end;
      while (run < ops.size() && ops[run].tag == DiffTag::Equal) ++run;
      if (run < ops.size() && run - end <= 2 * context) {
        end = run;
        continue;
      }
      end = std::min(run, end + context);
      break;
    }
    std::size_t old_count = 0, new_count = 0;
    for (std::size_t k = begin; k < end; ++k) {
      if (ops[k].tag != DiffTag::Insert) ++old_count;
      if (ops[k].tag != DiffTag::Delete) ++new_count;
    }
    out += "@@ -" + range_text(ops[begin].old_index, old_count) + " +" + range_text(ops[begin].new_index, new_count) +
           " @@\n";
    for (std::size_t k = begin; k < end; ++k) {
      switch (ops[k].tag) {
        case DiffTag::Equal: append_line(out, ' ', old_lines[ops[k].old_index]); break;
        case DiffTag::Delete: append_line(out, '-', old_lines[ops[k].old_index]); break;
        case DiffTag::Insert: append_line(out, '+', new_lines[ops[k].new_index]); break;
      }
    }
    i = end;
  }
  return out;
}

}  // namespace ordano

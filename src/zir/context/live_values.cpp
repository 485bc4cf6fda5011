#include "zir/context/live_values.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "zir/context/zir_context.h"

namespace zir {

namespace {

class LiveBytes {
 public:
  void add(const Array& array) {
    // A view (a slice, a row, a reshape) keeps its whole buffer alive: the
    // buffer counts, once however many values view it.
    const std::size_t bytes = array.held_buffer_bytes();
    if (bytes == 0) return;
    if (seen_.insert(array.held_buffer()).second) total_ += bytes;
  }

  void add(const Value& value) {
    if (const auto* array = value.get_if<Array>()) {
      add(*array);
    } else if (const auto* text = value.get_if<std::string>()) {
      total_ += text->size();
    } else if (const auto* hot = value.get_if<HotArray>()) {
      total_ += hot->values_f.capacity() * sizeof(double) + hot->values_i.capacity() * sizeof(std::int64_t);
    } else if (const auto* tuple = value.get_if<Tuple>()) {
      for (const Value& member : *tuple) add(member);
    }
  }

  void add(const std::optional<Array>& array) {
    if (array) add(*array);
  }

  void add(const std::string& text) { total_ += text.size(); }

  void add_entry(std::size_t bytes) { total_ += bytes; }

  std::uint64_t total() const noexcept { return total_; }

 private:
  std::unordered_set<const void*> seen_;
  std::uint64_t total_ = 0;
};

}  // namespace

std::uint64_t live_value_bytes(const ZirContext& context) {
  LiveBytes live;
  context.variables().for_each_value([&](const Value& value) { live.add(value); });
  for (const auto& [name, plot] : context.chart().plots()) live.add(plot.data.values());
  // The exploration's columns and the options keep texts and arrays for the
  // run as well (a column's text or whole series, the extra rows): a script
  // that keeps a little in each of many statements must not hold more
  // there than in variables.
  for (const auto& [name, column] : context.chart().columns()) {
    live.add(column.format);
    if (column.texts)
      for (const std::string& text : *column.texts) live.add(text);
    live.add(column.data);
    live.add(column.color);
    live.add(column.background);
    live.add(column.chart_data);
  }
  for (const auto& [name, option] : context.options()) live.add(option);
  // So do the stops ApplyStop records and the declarations each Param call
  // appends (a script may call either on every bar of a loop): a stop by its
  // amount's buffer, a declaration by its texts, each also by its entry.
  for (const StopSettings& stop : context.signals().stop_settings()) {
    live.add(stop.amount);
    live.add_entry(sizeof(StopSettings));
  }
  for (const ParamConfig& config : context.parameters().registry().params) {
    live.add(config.name);
    if (config.description) live.add(*config.description);
    if (config.section) live.add(*config.section);
    live.add_entry(sizeof(ParamConfig));
  }
  return live.total();
}

}  // namespace zir

#pragma once
// What the chart built-ins record while a script runs: plotted series
// (PlotConfig) with their data, colour, style flags, shape markers and text
// labels. Nothing is drawn during a run; the chart builders read the plots of
// a run afterwards.
//
// Per-bar series are shared arrays: copying a record shares them and never
// copies elements.
//
// Errors: nothing here fails except by running out of memory.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zir/array/array.h"
#include "zir/records/insertion_ordered_map.h"
#include "zir/records/plot_style.h"

namespace zir {

struct PlotColor {
  struct Static {
    std::string color;
  };
  struct Dynamic {
    Array colors;  // one colour value per bar
  };
  std::variant<Static, Dynamic> value;
};

struct PlotData {
  struct Single {
    Array values;  // one value per bar
  };
  struct WithShape {
    Array values;      // for a shape plot: the y positions
    Array shape_type;  // shape code per bar
  };
  std::variant<Single, WithShape> value;

  // The series' values (or a shape plot's y positions).
  const Array& values() const {
    return value.index() == 0 ? std::get<Single>(value).values : std::get<WithShape>(value).values;
  }
};

// One PlotText label.
struct TextAnnotation {
  std::string text;
  std::int64_t x = 0;    // bar index
  double y = 0.0;        // price level
  std::string color_hex;
  std::optional<std::string> background_hex;  // absent for none
  std::int64_t y_offset = 0;
};

// One PlotShapes call.
struct ShapeAnnotation {
  Array shape_type;  // shape code per bar
  Array color_hex;   // colour per bar
  std::int64_t layer = 0;
  std::int64_t offset = -12;  // vertical offset
  std::int64_t x_shift = 0;   // horizontal shift in bars
};

// One plotted series. A default PlotConfig is what every new plot starts
// from: a single value 0 (f32), no colour, no styles, width 1.
struct PlotConfig {
  PlotData data{PlotData::Single{Array::from_list<float>({0.0f})}};
  std::string name;
  std::optional<PlotColor> color;
  PlotStyleSet styles;
  std::optional<double> min_value;
  std::optional<double> max_value;
  std::int64_t x_shift = 0;
  std::optional<std::int64_t> y_offset;
  std::int64_t z_order = 0;
  std::int64_t width = 1;
  std::vector<ShapeAnnotation> shapes;
  std::vector<TextAnnotation> text_annotations;
};

// The plots of a run by name, in the order they were first plotted; the
// position of a plot is its plot index.
using PlotMap = InsertionOrderedMap<std::string, PlotConfig>;

}  // namespace zir

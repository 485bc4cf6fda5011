// RANDOM([seed]) and MTRANDOMA([seed]): one uniform number in [0, 1) per
// bar of the current data, as f32 multiples of 2^-24.
//
// A whole-number seed gives a Mersenne Twister seeded from the seed's 64 bits,
// the same sequence for the same seed on every machine (std::seed_seq is
// fully specified); anything else draws from the calling thread's own
// generator, seeded once from the operating system.
#include <cstdint>
#include <random>

#include "zir/context/call_context.h"
#include "zir/context/data_side.h"
#include "zir/error/interpreter_error.h"
#include "zir/functions/statistics/statistics_handlers.h"

namespace zir {
namespace random_detail {

std::mt19937& thread_generator() {
  thread_local std::mt19937 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937(seed);
  }();
  return generator;
}

std::mt19937 seeded_generator(std::int64_t seed) {
  const auto bits = static_cast<std::uint64_t>(seed);
  std::seed_seq sequence{static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
  return std::mt19937(sequence);
}

Array uniform_floats(std::mt19937& generator, std::size_t count) {
  ArrayBuilder<float> out(Shape::vector(count));
  float* values = out.data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t u = static_cast<std::uint32_t>(generator());
    // 24 bits fill a float's significand exactly.
    values[i] = static_cast<float>(u >> 8) * 0x1p-24f;
  }
  return std::move(out).build();
}

}  // namespace random_detail

Value handle_random(CallContext& call, std::span<const Value> arguments) {
  constexpr const char* kName = "RANDOM";
  if (arguments.size() > 1) throw InterpreterError::invalid_args(kName, "Expected (seed = Null)");
  const std::shared_ptr<const BarColumns>& data = call.data().current_data();
  if (data == nullptr) throw InterpreterError::runtime("No current ticker data");
  if (!arguments.empty() && arguments[0].is(ValueKind::Double))
    throw InterpreterError::invalid_args(kName, "Seed must be an integer or Null");

  const std::size_t bars = data->bar_count();
  if (!arguments.empty()) {
    if (const std::int64_t* seed = arguments[0].get_if<std::int64_t>()) {
      std::mt19937 generator = random_detail::seeded_generator(*seed);
      return Value(random_detail::uniform_floats(generator, bars));
    }
  }
  return Value(random_detail::uniform_floats(random_detail::thread_generator(), bars));
}

}  // namespace zir

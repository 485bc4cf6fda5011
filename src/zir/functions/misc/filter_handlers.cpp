// FIR and IIR: linear filters over one bar array of floats.
#include <cmath>
#include <vector>

#include "zir/error/interpreter_error.h"
#include "zir/functions/conventions.h"
#include "zir/functions/misc/filter_kernels.h"
#include "zir/functions/misc/misc_handlers.h"

namespace zir::misc_fns {
namespace {

// The handlers pick double for F64 and float for everything else, so this test must come before
// that choice.
bool is_float_array(const Array& array) { return array.dtype() == DType::F32 || array.dtype() == DType::F64; }

// The array library's one-dimensional read: a ticker batch (or a single
// value without dimensions) is not a series.
void expect_series(const Array& array) {
  if (array.rank() != 1)
    throw ArrayError(ArrayErrorKind::ShapeMismatch,
                     "expected a one-dimensional array, got shape " + array.shape().to_string());
}

template <class T>
Value run_fir(const Array& input, const std::vector<double>& coefficients) {
  // Converts the weights to the input's element type only here, after the caller has summed and
  // scaled them in double.
  std::vector<T> h(coefficients.begin(), coefficients.end());
  const std::span<const T> x = input.values<T>();
  ArrayBuilder<T> out(Shape::vector(x.size()));
  fir_filter<T>(x, h, out.values());
  return Value(std::move(out).build());
}

template <class T>
Value run_iir(const Array& input, const double (&c)[9]) {
  // The values are placed by position, so c must follow the field order of IirCoefficients. Two
  // swapped entries would still compile and would filter with the wrong terms.
  const IirCoefficients<T> coefficients{static_cast<T>(c[0]), static_cast<T>(c[1]), static_cast<T>(c[2]),
                                        static_cast<T>(c[3]), static_cast<T>(c[4]), static_cast<T>(c[5]),
                                        static_cast<T>(c[6]), static_cast<T>(c[7]), static_cast<T>(c[8])};
  const std::span<const T> x = input.values<T>();
  ArrayBuilder<T> out(Shape::vector(x.size()));
  iir_filter<T>(x, coefficients, out.values());
  return Value(std::move(out).build());
}

}  // namespace

// Checks the arguments, cuts the weights to the window size, scales them and runs the kernel in
// the input's element type. The type of the coefficients array has no influence on the result's
// type.
Value handle_fir(CallContext&, std::span<const Value> arguments) {
  if (arguments.size() != 3) throw InterpreterError::invalid_args("FIR", "Expected (array, coefficients, size)");
  const Array* input = arguments[0].get_if<Array>();
  if (input == nullptr) throw InterpreterError::invalid_args("FIR", "First argument must be an array");
  const Array* weights = arguments[1].get_if<Array>();
  if (weights == nullptr)
    throw InterpreterError::invalid_args("FIR", "Second argument (coefficients) must be an array");
  (void)whole_number_argument(arguments[2], "FIR", "size");
  const std::int64_t* size = arguments[2].get_if<std::int64_t>();
  if (size == nullptr) throw InterpreterError::invalid_args("FIR", "Third argument (size) must be an integer");
  if (!is_float_array(*weights))
    throw InterpreterError::invalid_args("FIR", "Coefficients array must be floating point type");
  // Comes before the size check, which takes the element count as the length of the coefficient
  // list.
  expect_series(*weights);
  // The window cannot be wider than the coefficients it weighs with.
  if (*size < 0 || static_cast<std::uint64_t>(*size) > weights->element_count())
    throw InterpreterError::invalid_args("FIR",
                                         "Third argument (size) must be between 0 and the number of coefficients");
  if (!is_float_array(*input)) throw InterpreterError::invalid_args("FIR", "Input array must be floating point type");
  expect_series(*input);

  // Worked in double for both element types, so the sum and the scaling are not rounded to float
  // first.
  std::vector<double> h = weights->to_f64_vector();
  // Keeps the leading coefficients and drops the rest; the check above means this never pads. From
  // {1, 2, 3, 4} with size 3 it leaves {1, 2, 3}, whose sum 6 scales them to 1/6, 1/3 and 1/2, the
  // last weighing the current bar. Size 0 leaves no weights, so nothing is divided and the kernel
  // writes zeros.
  h.resize(static_cast<std::size_t>(*size));
  double sum = 0;
  for (const double w : h) sum += w;
  // Weights that do not add up to 1 are scaled so that they do.
  if (std::fabs(sum - 1) > 1e-10)
    for (double& w : h) w /= sum;
  return input->dtype() == DType::F64 ? run_fir<double>(*input, h) : run_fir<float>(*input, h);
}

// Reads up to nine optional coefficients over their defaults, then filters in the input's element
// type. With b0 = 0.5 and a1 = 0.5 the input {10, 10, 10, 10, 20} keeps its first four bars and
// ends in 0.5 * 20 + 0.5 * 10 = 15.
Value handle_iir(CallContext&, std::span<const Value> arguments) {
  if (arguments.empty() || arguments.size() > 10)
    throw InterpreterError::invalid_args("IIR", "Expected (input, [b0=1, a1=0, b1=0, a2=0, b2=0, a3=0, b3=0, a4=0, b4=0])");
  const Array* input = arguments[0].get_if<Array>();
  if (input == nullptr) throw InterpreterError::invalid_args("IIR", "First argument must be an array");
  static constexpr const char* kMessages[9] = {
      "b0 must be a number", "a1 must be a number", "b1 must be a number", "a2 must be a number", "b2 must be a number",
      "a3 must be a number", "b3 must be a number", "a4 must be a number", "b4 must be a number"};
  // With these defaults each output bar equals its input bar. Arguments left off at the end keep
  // their entry here.
  double c[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};  // b0, a1, b1, a2, b2, a3, b3, a4, b4
  // Argument k fills slot k - 1, as argument 0 is the series. The limit of ten arguments keeps the
  // slot within c and kMessages.
  for (std::size_t k = 1; k < arguments.size(); ++k) {
    if (const std::int64_t* integer = arguments[k].get_if<std::int64_t>()) {
      c[k - 1] = static_cast<double>(*integer);
    } else if (const double* number = arguments[k].get_if<double>()) {
      c[k - 1] = *number;
    } else {
      throw InterpreterError::invalid_args("IIR", kMessages[k - 1]);
    }
  }
  if (!is_float_array(*input)) throw InterpreterError::invalid_args("IIR", "Input array must be floating point type");
  expect_series(*input);
  return input->dtype() == DType::F64 ? run_iir<double>(*input, c) : run_iir<float>(*input, c);
}

}  // namespace zir::misc_fns

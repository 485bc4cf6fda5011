// Whole-array expressions evaluated a block of elements at a time: a tree of
// element-wise operators over arrays of one shape is run for the first block
// of elements through every node, then for the next block, so each operator
// reads its operands from cache and only the result of the whole expression
// is written to memory, instead of one full temporary array per operator.
//
// The tree is first planned: each node gets the element type the general
// path would give its value (operators.h lists the rules) and the kernel
// that computes it. Anything the plan does not cover exactly (another value
// kind, another element type, arrays of different shapes, an operator that
// can fail) makes it decline before anything is computed, and the general
// path runs. Element-wise built-ins (the catalogue's fact) are called on
// each block of their arguments; a block that does not come out as planned
// gives the plan up (they have no effects, so the general path can call
// them again). The work charged is the general path's: every node's value by
// its size; a statement that would run out of budget is left to the general
// path too, which stops it at the node where it runs out.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "common/ascii_case.h"
#include "zir/functions/call_protocol.h"
#include "zir/functions/function_registry.h"
#include "zir/interpreter/interpreter.h"

namespace zir {
namespace {

// Elements per block: the operand and result blocks of a tree of a dozen
// nodes stay within the first two cache levels.
constexpr std::size_t kBlock = 1024;
// Larger trees are left to the general path (their scratch would not stay in
// cache, and such trees are rare).
constexpr std::size_t kMaxNodes = 256;

// How an operator node computes its block.
enum class Compute : std::uint8_t {
  ArithF64,    // + - * / in f64 (integer operands converted per element)
  ArithI64,    // + - * on i64, wrapping
  CompareF64,  // comparison in f64, result u8
  CompareI64,  // comparison of integer values, result u8
  Logic,       // And / Or of the operands' non-zero flags, result u8
  Nonzero,     // x != 0 (NaN counts), result u8: a logic operator with a scalar
  Fill,        // every element the same u8: a logic operator with a scalar
  Not,         // x == 0 in f64, result u8
  NegateF64,
  NegateI64,   // integer operands as i64, wrapping
  Builtin,     // an element-wise built-in called on the arguments' blocks
};

struct Node {
  bool is_scalar = false;
  Scalar scalar;            // for a scalar node: an Integer or a Double
  DType dtype = DType::F64;  // for an array node: F64, I64 or U8
  // Array leaf: the first element.
  const void* data = nullptr;
  // Operator node.
  bool is_leaf = true;
  Compute compute = Compute::ArithF64;
  Operator op = Operator::Add;
  int left = -1;
  int right = -1;         // -1 for one operand
  double s = 0.0;         // the scalar operand, as a double
  std::int64_t c = 0;     // the scalar operand of i64 arithmetic
  bool scalar_left = false;
  bool has_scalar = false;
  std::uint8_t fill = 0;
  // Builtin node: the handler and its argument nodes.
  BuiltinHandler handler = nullptr;
  std::vector<int> arguments;
  // The block of this node's values for the current block: a leaf points into
  // its array, an operator node into its scratch (or the result).
  const void* block = nullptr;
  std::unique_ptr<std::byte[]> scratch;  // its values, unless it writes a result array
};

bool is_arithmetic(Operator op) {
  return op == Operator::Add || op == Operator::Subtract || op == Operator::Multiply || op == Operator::Divide;
}

bool is_comparison(Operator op) {
  return op == Operator::Less || op == Operator::Greater || op == Operator::LessEqual ||
         op == Operator::GreaterEqual || op == Operator::Equal || op == Operator::NotEqual;
}

bool is_logic(Operator op) { return op == Operator::And || op == Operator::Or; }

bool chunkable_dtype(DType dtype) { return dtype == DType::F64 || dtype == DType::I64 || dtype == DType::U8; }

// s op x for a comparison is x op' s.
Operator mirrored(Operator op) {
  switch (op) {
    case Operator::Less: return Operator::Greater;
    case Operator::Greater: return Operator::Less;
    case Operator::LessEqual: return Operator::GreaterEqual;
    case Operator::GreaterEqual: return Operator::LessEqual;
    default: return op;
  }
}

double scalar_double(const Scalar& s) {
  return s.kind == Scalar::Kind::Integer ? static_cast<double>(s.integer) : s.number;
}

// --- Block kernels ---------------------------------------------------------------

template <class T>
const T* as(const void* p) {
  return static_cast<const T*>(p);
}

// The block of an array node as doubles: itself when f64, else converted
// into `area`.
const double* f64_block(const Node& node, double* area, std::size_t n) {
  if (node.dtype == DType::F64) return as<double>(node.block);
  if (node.dtype == DType::I64) {
    const std::int64_t* __restrict in = as<std::int64_t>(node.block);
    for (std::size_t i = 0; i < n; ++i) area[i] = static_cast<double>(in[i]);
  } else {
    const std::uint8_t* __restrict in = as<std::uint8_t>(node.block);
    for (std::size_t i = 0; i < n; ++i) area[i] = static_cast<double>(in[i]);
  }
  return area;
}

// The block of an integer array node as i64.
const std::int64_t* i64_block(const Node& node, std::int64_t* area, std::size_t n) {
  if (node.dtype == DType::I64) return as<std::int64_t>(node.block);
  const std::uint8_t* __restrict in = as<std::uint8_t>(node.block);
  for (std::size_t i = 0; i < n; ++i) area[i] = in[i];
  return area;
}

template <class T, class F>
void zip(std::size_t n, T* __restrict out, const T* __restrict a, const T* __restrict b, F f) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
}

template <class T, class F>
void map(std::size_t n, T* __restrict out, const T* __restrict a, F f) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i]);
}

template <class T, class F>
void compare_zip(std::size_t n, std::uint8_t* __restrict out, const T* __restrict a, const T* __restrict b, F f) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i], b[i]);
}

template <class F>
void compare_map(std::size_t n, std::uint8_t* __restrict out, const double* __restrict a, F f) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i]);
}

void arith_f64(const Node& node, const double* a, const double* b, double* out, std::size_t n) {
  if (!node.has_scalar) {
    switch (node.op) {
      case Operator::Add: return zip(n, out, a, b, [](double x, double y) { return x + y; });
      case Operator::Subtract: return zip(n, out, a, b, [](double x, double y) { return x - y; });
      case Operator::Multiply: return zip(n, out, a, b, [](double x, double y) { return x * y; });
      default: return zip(n, out, a, b, [](double x, double y) { return x / y; });
    }
  }
  const double s = node.s;
  switch (node.op) {
    case Operator::Add: return map(n, out, a, [s](double x) { return x + s; });
    case Operator::Subtract:
      if (node.scalar_left) return map(n, out, a, [s](double x) { return s - x; });
      return map(n, out, a, [s](double x) { return x - s; });
    case Operator::Multiply: return map(n, out, a, [s](double x) { return x * s; });
    default:
      if (node.scalar_left) return map(n, out, a, [s](double x) { return s / x; });
      return map(n, out, a, [s](double x) { return x / s; });
  }
}

void arith_i64(const Node& node, const std::int64_t* a, const std::int64_t* b, std::int64_t* out,
               std::size_t n) {
  using W = std::uint64_t;
  auto wrap = [](W v) { return static_cast<std::int64_t>(v); };
  if (!node.has_scalar) {
    switch (node.op) {
      case Operator::Add: return zip(n, out, a, b, [&](std::int64_t x, std::int64_t y) { return wrap(W(x) + W(y)); });
      case Operator::Subtract:
        return zip(n, out, a, b, [&](std::int64_t x, std::int64_t y) { return wrap(W(x) - W(y)); });
      default: return zip(n, out, a, b, [&](std::int64_t x, std::int64_t y) { return wrap(W(x) * W(y)); });
    }
  }
  const W c = static_cast<W>(node.c);
  switch (node.op) {
    case Operator::Add: return map(n, out, a, [&](std::int64_t x) { return wrap(W(x) + c); });
    case Operator::Subtract:
      if (node.scalar_left) return map(n, out, a, [&](std::int64_t x) { return wrap(c - W(x)); });
      return map(n, out, a, [&](std::int64_t x) { return wrap(W(x) - c); });
    default: return map(n, out, a, [&](std::int64_t x) { return wrap(W(x) * c); });
  }
}

template <class T>
void compare_arrays(Operator op, const T* a, const T* b, std::uint8_t* out, std::size_t n) {
  switch (op) {
    case Operator::Less: return compare_zip(n, out, a, b, [](T x, T y) -> std::uint8_t { return x < y; });
    case Operator::Greater: return compare_zip(n, out, a, b, [](T x, T y) -> std::uint8_t { return x > y; });
    case Operator::LessEqual: return compare_zip(n, out, a, b, [](T x, T y) -> std::uint8_t { return x <= y; });
    case Operator::GreaterEqual: return compare_zip(n, out, a, b, [](T x, T y) -> std::uint8_t { return x >= y; });
    case Operator::Equal: return compare_zip(n, out, a, b, [](T x, T y) -> std::uint8_t { return x == y; });
    default: return compare_zip(n, out, a, b, [](T x, T y) -> std::uint8_t { return x != y; });
  }
}

// x op s, the operator already mirrored where the scalar was on the left.
void compare_scalar(Operator op, const double* a, double s, std::uint8_t* out, std::size_t n) {
  switch (op) {
    case Operator::Less: return compare_map(n, out, a, [s](double x) -> std::uint8_t { return x < s; });
    case Operator::Greater: return compare_map(n, out, a, [s](double x) -> std::uint8_t { return x > s; });
    case Operator::LessEqual: return compare_map(n, out, a, [s](double x) -> std::uint8_t { return x <= s; });
    case Operator::GreaterEqual: return compare_map(n, out, a, [s](double x) -> std::uint8_t { return x >= s; });
    case Operator::Equal: return compare_map(n, out, a, [s](double x) -> std::uint8_t { return x == s; });
    default: return compare_map(n, out, a, [s](double x) -> std::uint8_t { return x != s; });
  }
}

// Non-zero flags of an array node's block (NaN is non-zero).
void nonzero(const Node& node, std::uint8_t* out, std::size_t n) {
  switch (node.dtype) {
    case DType::F64: {
      const double* __restrict in = as<double>(node.block);
      for (std::size_t i = 0; i < n; ++i) out[i] = in[i] != 0.0;
      return;
    }
    case DType::I64: {
      const std::int64_t* __restrict in = as<std::int64_t>(node.block);
      for (std::size_t i = 0; i < n; ++i) out[i] = in[i] != 0;
      return;
    }
    default: {
      const std::uint8_t* __restrict in = as<std::uint8_t>(node.block);
      for (std::size_t i = 0; i < n; ++i) out[i] = in[i] != 0;
      return;
    }
  }
}

// Computes an operator node's block of n elements into `out`; operands of
// another element type than the computation's are converted into the two
// areas first.
void run_node(const std::vector<Node>& nodes, const Node& node, void* out, std::size_t n, double* area_a,
              double* area_b) {
  if (node.compute == Compute::Builtin) return;
  const Node& a = nodes[static_cast<std::size_t>(node.left)];
  const Node* b = node.right >= 0 ? &nodes[static_cast<std::size_t>(node.right)] : nullptr;
  switch (node.compute) {
    case Compute::ArithF64:
      return arith_f64(node, f64_block(a, area_a, n), b != nullptr ? f64_block(*b, area_b, n) : nullptr,
                       static_cast<double*>(out), n);
    case Compute::ArithI64:
      return arith_i64(node, i64_block(a, reinterpret_cast<std::int64_t*>(area_a), n),
                       b != nullptr ? i64_block(*b, reinterpret_cast<std::int64_t*>(area_b), n) : nullptr,
                       static_cast<std::int64_t*>(out), n);
    case Compute::CompareF64:
      if (b == nullptr) return compare_scalar(node.op, f64_block(a, area_a, n), node.s, static_cast<std::uint8_t*>(out), n);
      return compare_arrays(node.op, f64_block(a, area_a, n), f64_block(*b, area_b, n),
                            static_cast<std::uint8_t*>(out), n);
    case Compute::CompareI64:
      return compare_arrays(node.op, i64_block(a, reinterpret_cast<std::int64_t*>(area_a), n),
                            i64_block(*b, reinterpret_cast<std::int64_t*>(area_b), n),
                            static_cast<std::uint8_t*>(out), n);
    case Compute::Logic: {
      auto* fa = reinterpret_cast<std::uint8_t*>(area_a);
      auto* fb = reinterpret_cast<std::uint8_t*>(area_b);
      nonzero(a, fa, n);
      nonzero(*b, fb, n);
      if (node.op == Operator::And)
        return zip(n, static_cast<std::uint8_t*>(out), static_cast<const std::uint8_t*>(fa),
                   static_cast<const std::uint8_t*>(fb),
                   [](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return x & y; });
      return zip(n, static_cast<std::uint8_t*>(out), static_cast<const std::uint8_t*>(fa),
                 static_cast<const std::uint8_t*>(fb),
                 [](std::uint8_t x, std::uint8_t y) -> std::uint8_t { return x | y; });
    }
    case Compute::Nonzero: return nonzero(a, static_cast<std::uint8_t*>(out), n);
    case Compute::Fill: std::fill_n(static_cast<std::uint8_t*>(out), n, node.fill); return;
    case Compute::Not:
      return compare_scalar(Operator::Equal, f64_block(a, area_a, n), 0.0, static_cast<std::uint8_t*>(out), n);
    case Compute::Builtin: return;  // run by run_plan, which has the context
    case Compute::NegateF64: return map(n, static_cast<double*>(out), as<double>(a.block), [](double x) { return -x; });
    case Compute::NegateI64:
      return map(n, static_cast<std::int64_t*>(out), i64_block(a, reinterpret_cast<std::int64_t*>(area_a), n),
                 [](std::int64_t x) { return static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(x)); });
  }
}

// --- Planning -------------------------------------------------------------------

// A built-in's block that did not come out as planned: the plan is given up
// and the general path runs (the built-in has no effects).
struct BlockDeclined {};

// An array of the block's elements, for a built-in's argument.
Array block_array(const Node& node, std::size_t n) {
  switch (node.dtype) {
    case DType::F64: {
      const double* in = as<double>(node.block);
      return Array::from_vector(std::vector<double>(in, in + n));
    }
    case DType::I64: {
      const std::int64_t* in = as<std::int64_t>(node.block);
      return Array::from_vector(std::vector<std::int64_t>(in, in + n));
    }
    default: {
      const std::uint8_t* in = as<std::uint8_t>(node.block);
      return Array::from_vector(std::vector<std::uint8_t>(in, in + n));
    }
  }
}

// The value of a planned node as a built-in's argument: its number, or the
// array of its block (of one zero element of its type when `probe`).
Value argument_value(const Node& node, std::size_t n, bool probe) {
  if (node.is_scalar) return node.scalar.to_value();
  if (probe) {
    switch (node.dtype) {
      case DType::F64: return Value(Array::from_vector(std::vector<double>{0.0}));
      case DType::I64: return Value(Array::from_vector(std::vector<std::int64_t>{0}));
      default: return Value(Array::from_vector(std::vector<std::uint8_t>{0}));
    }
  }
  return Value(block_array(node, n));
}

class Planner {
 public:
  // Where element-wise built-ins are called; null: calls are not planned.
  ZirContext* context = nullptr;
  CloseReader read_close;
  std::vector<Node> nodes;
  std::vector<Array> held;  // the arrays the leaves read, kept alive
  std::optional<Shape> shape;
  std::uint64_t work = 0;
  std::size_t elements = 0;

  // An array leaf; false for an element type or a shape the plan does not take.
  bool add_array(const Array& array, int& index) {
    if (!chunkable_dtype(array.dtype())) return false;
    if (!shape) {
      shape = array.shape();
      elements = array.element_count();
    } else if (!(array.shape() == *shape)) {
      return false;
    }
    held.push_back(array);
    Node node;
    node.dtype = array.dtype();
    node.data = array.raw_data();
    return push(std::move(node), index);
  }

  bool add_scalar(const Scalar& scalar, int& index) {
    if (scalar.kind == Scalar::Kind::Boolean) return false;
    Node node;
    node.is_scalar = true;
    node.scalar = scalar;
    return push(std::move(node), index);
  }

  bool push(Node node, int& index) {
    if (nodes.size() >= kMaxNodes) return false;
    nodes.push_back(std::move(node));
    index = static_cast<int>(nodes.size() - 1);
    return true;
  }

  // left op right; false where the plan cannot give exactly the general
  // path's value.
  bool add_binary(int left, Operator op, int right, int& index) {
    const Node& l = nodes[static_cast<std::size_t>(left)];
    const Node& r = nodes[static_cast<std::size_t>(right)];
    if (l.is_scalar && r.is_scalar) {
      Scalar folded;
      if (!scalar_binary_op(l.scalar, op, r.scalar, folded)) return false;
      return add_scalar(folded, index);
    }
    Node node;
    node.is_leaf = false;
    node.op = op;
    if (l.is_scalar || r.is_scalar) {
      const bool scalar_left = l.is_scalar;
      const Node& array = scalar_left ? r : l;
      const Scalar& scalar = scalar_left ? l.scalar : r.scalar;
      const double s = scalar_double(scalar);
      node.left = scalar_left ? right : left;
      node.has_scalar = true;
      node.scalar_left = scalar_left;
      node.s = s;
      if (is_logic(op)) {
        // The scalar's truth meeting an array: NaN counts as true.
        const bool truth = scalar.kind == Scalar::Kind::Integer ? scalar.integer != 0 : s != 0.0;
        node.dtype = DType::U8;
        if ((op == Operator::And) == truth) {
          node.compute = Compute::Nonzero;
        } else {
          node.compute = Compute::Fill;
          node.fill = truth ? 1 : 0;
        }
      } else if (is_comparison(op)) {
        node.dtype = DType::U8;
        node.compute = Compute::CompareF64;
        node.op = scalar_left ? mirrored(op) : op;
      } else if (is_arithmetic(op)) {
        // An i64 array keeps i64 with a whole scalar in 0 .. 2^63 (except
        // for division); other integer arrays compute in f64.
        if (array.dtype == DType::I64 && op != Operator::Divide && s >= 0.0 && s < 9223372036854775808.0 &&
            std::floor(s) == s) {
          node.dtype = DType::I64;
          node.compute = Compute::ArithI64;
          node.c = static_cast<std::int64_t>(s);
        } else {
          node.dtype = DType::F64;
          node.compute = Compute::ArithF64;
        }
      } else {
        return false;
      }
      return push(std::move(node), index);
    }
    node.left = left;
    node.right = right;
    const bool integers = is_integer(l.dtype) && is_integer(r.dtype);
    if (is_logic(op)) {
      node.dtype = DType::U8;
      node.compute = Compute::Logic;
    } else if (is_comparison(op)) {
      node.dtype = DType::U8;
      node.compute = integers ? Compute::CompareI64 : Compute::CompareF64;
    } else if (is_arithmetic(op)) {
      // u8 operands and integer division compute in f64; two i64 arrays wrap.
      if (l.dtype == DType::I64 && r.dtype == DType::I64 && op != Operator::Divide) {
        node.dtype = DType::I64;
        node.compute = Compute::ArithI64;
      } else {
        node.dtype = DType::F64;
        node.compute = Compute::ArithF64;
      }
    } else {
      return false;
    }
    return push(std::move(node), index);
  }

  // An element-wise built-in's call. Its result's element type is what the
  // built-in gives for one element of each argument's type; a call of
  // numbers alone is made now.
  bool add_call(BuiltinHandler handler, std::vector<int> arguments, int& index) {
    if (context == nullptr) return false;
    bool any_array = false;
    for (const int argument : arguments) any_array = any_array || !nodes[static_cast<std::size_t>(argument)].is_scalar;
    Value probe;
    if (!call(handler, arguments, 1, true, probe)) return false;
    if (!any_array) {
      const std::optional<Scalar> scalar = scalar_of_value(probe);
      return scalar && add_scalar(*scalar, index);
    }
    const Array* result = probe.get_if<Array>();
    if (result == nullptr || result->element_count() != 1 || !chunkable_dtype(result->dtype())) return false;
    Node node;
    node.is_leaf = false;
    node.compute = Compute::Builtin;
    node.dtype = result->dtype();
    node.handler = handler;
    node.arguments = std::move(arguments);
    return push(std::move(node), index);
  }

  // The built-in on the arguments' values (of the current block of n
  // elements, or the probe); false where it fails.
  bool call(BuiltinHandler handler, const std::vector<int>& arguments, std::size_t n, bool probe, Value& out) {
    std::vector<Value> values;
    values.reserve(arguments.size());
    for (const int argument : arguments)
      values.push_back(argument_value(nodes[static_cast<std::size_t>(argument)], n, probe));
    try {
      CallContext call_context(*context);
      out = call_builtin(handler, call_context, std::move(values), read_close);
      return true;
    } catch (...) {
      // The general path makes the call again and reports what it gives.
      return false;
    }
  }

  // A built-in node's block into `target`; throws BlockDeclined where the
  // result is not an array of the planned type and length.
  void run_call(const Node& node, void* target, std::size_t n) {
    Value result;
    if (!call(node.handler, node.arguments, n, false, result)) throw BlockDeclined{};
    const Array* array = result.get_if<Array>();
    if (array == nullptr || array->dtype() != node.dtype || array->element_count() != n) throw BlockDeclined{};
    std::copy_n(static_cast<const std::byte*>(array->raw_data()), n * element_size(node.dtype),
                static_cast<std::byte*>(target));
  }

  bool add_unary(Operator op, int operand, int& index) {
    const Node& x = nodes[static_cast<std::size_t>(operand)];
    if (x.is_scalar) {
      // Not of a number is a Boolean, which no array operator here takes.
      if (op != Operator::Negate) return false;
      if (x.scalar.kind == Scalar::Kind::Integer) {
        if (x.scalar.integer == INT64_MIN) return false;
        return add_scalar(Scalar::of(-x.scalar.integer), index);
      }
      return add_scalar(Scalar::of(-x.scalar.number), index);
    }
    Node node;
    node.is_leaf = false;
    node.op = op;
    node.left = operand;
    if (op == Operator::Not) {
      node.dtype = DType::U8;
      node.compute = Compute::Not;
    } else if (op == Operator::Negate) {
      node.dtype = x.dtype == DType::F64 ? DType::F64 : DType::I64;
      node.compute = x.dtype == DType::F64 ? Compute::NegateF64 : Compute::NegateI64;
    } else {
      return false;
    }
    return push(std::move(node), index);
  }
};

// A result array being filled.
struct Output {
  int node = -1;
  std::optional<ArrayBuilder<double>> f64;
  std::optional<ArrayBuilder<std::int64_t>> i64;
  std::optional<ArrayBuilder<std::uint8_t>> u8;
  std::byte* data = nullptr;

  // Throws ArrayError (TooLarge) when the buffer cannot be had.
  Output(int index, DType dtype, const Shape& shape) : node(index) {
    switch (dtype) {
      case DType::F64: data = reinterpret_cast<std::byte*>(f64.emplace(shape).data()); break;
      case DType::I64: data = reinterpret_cast<std::byte*>(i64.emplace(shape).data()); break;
      default: data = reinterpret_cast<std::byte*>(u8.emplace(shape).data()); break;
    }
  }

  Array build() && {
    if (f64) return std::move(*f64).build();
    if (i64) return std::move(*i64).build();
    return std::move(*u8).build();
  }
};

// Runs every node of the plan block by block; the nodes of `outputs` write
// into their arrays, which later nodes then read from where they were just
// written. Throws ArrayError when an output cannot be allocated.
std::vector<Array> run_plan(Planner& planner, const std::vector<int>& roots) {
  std::vector<Node>& nodes = planner.nodes;
  const std::size_t n = planner.elements;
  const std::size_t stride = std::max<std::size_t>(1, std::min(n, kBlock));
  std::vector<Output> outputs;
  outputs.reserve(roots.size());
  for (const int root : roots) outputs.emplace_back(root, nodes[static_cast<std::size_t>(root)].dtype, *planner.shape);
  std::vector<std::byte*> target_of(nodes.size(), nullptr);
  for (const Output& output : outputs) target_of[static_cast<std::size_t>(output.node)] = output.data;
  for (std::size_t k = 0; k < nodes.size(); ++k)
    if (!nodes[k].is_leaf && target_of[k] == nullptr)
      nodes[k].scratch = std::make_unique_for_overwrite<std::byte[]>(stride * sizeof(double));
  const auto areas = std::make_unique_for_overwrite<double[]>(2 * stride);

  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t count = std::min(kBlock, n - start);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      Node& node = nodes[k];
      if (node.is_scalar) continue;
      if (node.is_leaf) {
        node.block = static_cast<const std::byte*>(node.data) + start * element_size(node.dtype);
        continue;
      }
      void* target = target_of[k] != nullptr ? static_cast<void*>(target_of[k] + start * element_size(node.dtype))
                                             : static_cast<void*>(node.scratch.get());
      if (node.compute == Compute::Builtin) {
        planner.run_call(node, target, count);
      } else {
        run_node(nodes, node, target, count, areas.get(), areas.get() + stride);
      }
      node.block = target;
    }
  }
  std::vector<Array> results;
  results.reserve(outputs.size());
  for (Output& output : outputs) results.push_back(std::move(output).build());
  return results;
}

// Plans one expression tree into the planner: post-order, as the general
// path evaluates and charges (each node's value by its size, at least
// `step`, once its operands are done). `earlier` gives the plan node standing
// for a variable that an earlier statement of the same plan assigns, or -1.
template <class Earlier, class Lookup, class ColumnOf, class Builtin>
bool plan_tree(Planner& planner, const Expression& node, int& index, std::uint64_t step, Earlier& earlier,
               Lookup& lookup, ColumnOf& column_of, Builtin& builtin) {
  switch (node.type()) {
    case ExpressionType::Literal: {
      const Literal& literal = node.as<Expression::Literal>()->value;
      if (const auto* integer = std::get_if<std::int64_t>(&literal)) {
        if (!planner.add_scalar(Scalar::of(*integer), index)) return false;
      } else if (const auto* number = std::get_if<double>(&literal)) {
        if (!planner.add_scalar(Scalar::of(*number), index)) return false;
      } else {
        return false;
      }
      break;
    }
    case ExpressionType::Identifier: {
      const auto& identifier = *node.as<Expression::Identifier>();
      if (const int assigned = earlier(identifier); assigned >= 0) {
        index = assigned;
        break;
      }
      const Value* stored = lookup(identifier);
      if (stored == nullptr) return false;
      if (const Array* array = stored->get_if<Array>()) {
        if (!planner.add_array(*array, index)) return false;
      } else if (const auto* integer = stored->get_if<std::int64_t>()) {
        if (!planner.add_scalar(Scalar::of(*integer), index)) return false;
      } else if (const auto* number = stored->get_if<double>()) {
        if (!planner.add_scalar(Scalar::of(*number), index)) return false;
      } else {
        return false;
      }
      break;
    }
    case ExpressionType::Reserved: {
      const Array* column = column_of(node.as<Expression::Reserved>()->variable);
      if (column == nullptr || !planner.add_array(*column, index)) return false;
      break;
    }
    case ExpressionType::Binary: {
      const auto& binary = *node.as<Expression::Binary>();
      int left = -1;
      int right = -1;
      if (!plan_tree(planner, *binary.left, left, step, earlier, lookup, column_of, builtin) ||
          !plan_tree(planner, *binary.right, right, step, earlier, lookup, column_of, builtin))
        return false;
      if (!planner.add_binary(left, binary.op, right, index)) return false;
      break;
    }
    case ExpressionType::Unary: {
      const auto& unary = *node.as<Expression::Unary>();
      int operand = -1;
      if (!plan_tree(planner, *unary.operand, operand, step, earlier, lookup, column_of, builtin)) return false;
      if (!planner.add_unary(unary.op, operand, index)) return false;
      break;
    }
    case ExpressionType::FunctionCall: {
      const auto& call = *node.as<Expression::FunctionCall>();
      const BuiltinHandler handler = builtin(call);
      if (handler == nullptr) return false;
      std::vector<int> arguments;
      for (const Expression& argument : call.arguments) {
        int planned = -1;
        if (!plan_tree(planner, argument, planned, step, earlier, lookup, column_of, builtin)) return false;
        arguments.push_back(planned);
      }
      if (!planner.add_call(handler, std::move(arguments), index)) return false;
      break;
    }
    default: return false;
  }
  // As charge_value charges it: the elements of an array, at least a step.
  const Node& planned = planner.nodes[static_cast<std::size_t>(index)];
  const std::uint64_t size = planned.is_scalar ? 1 : std::max<std::uint64_t>(1, planner.elements);
  planner.work += std::max(step, size);
  return true;
}

}  // namespace

bool ZirInterpreter::try_chunked(const Expression& expression, Value& out) {
  Planner planner;
  planner.context = &context_;
  planner.read_close = close_reader();
  auto none = [](const Expression::Identifier&) { return -1; };
  auto find = [this](const Expression::Identifier& identifier) { return lookup(identifier); };
  auto column_of = [this](ReservedVariable variable) { return context_.script_reserved_array(variable); };
  auto builtin = [this](const Expression::FunctionCall& call) { return element_wise_builtin(call); };
  int root = -1;
  if (!plan_tree(planner, expression, root, kStepWork, none, find, column_of, builtin)) return false;
  const Node& result = planner.nodes[static_cast<std::size_t>(root)];
  if (result.is_scalar || result.is_leaf) return false;
  // Out of budget: the general path stops at the node where it runs out.
  const std::uint64_t limit = context_.limits().max_work;
  if (work_ > limit || planner.work > limit - work_) return false;
  try {
    out = Value(std::move(run_plan(planner, {root}).front()));
  } catch (const ArrayError&) {
    // No room for the result: the general path reports it.
    return false;
  } catch (const BlockDeclined&) {
    return false;
  }
  work_ += planner.work;
  return true;
}

std::size_t ZirInterpreter::run_chunked_statements(std::span<const Statement> statements) {
  // An assignment nests its right-hand side one level down; where even that
  // is refused, each statement reports it.
  if (depth_ != 0 || call_depth_ != 0 || context_.limits().max_statement_nesting < 2) return 0;
  struct Assigned {
    const Expression::Identifier* target;
    int root;
    std::uint64_t work;  // the statement's own, as it would be charged
  };
  std::vector<Assigned> assigned;
  Planner planner;
  planner.context = &context_;
  planner.read_close = close_reader();
  auto builtin = [this](const Expression::FunctionCall& call) { return element_wise_builtin(call); };
  // The latest statement of the plan assigning the name, if any.
  auto earlier = [&](const Expression::Identifier& identifier) {
    for (auto it = assigned.rbegin(); it != assigned.rend(); ++it)
      if (quenlor::ascii_iequals(it->target->name, identifier.name)) return it->root;
    return -1;
  };
  auto find = [this](const Expression::Identifier& identifier) { return lookup(identifier); };
  auto column_of = [this](ReservedVariable variable) { return context_.script_reserved_array(variable); };
  const std::uint64_t limit = context_.limits().max_work;
  for (const Statement& statement : statements) {
    // name = operator tree;
    const auto* assignment = statement.as<Statement::Assignment>();
    if (assignment == nullptr || assignment->op != Operator::Assign) break;
    const auto* target = assignment->target.as<Expression::Identifier>();
    const auto* value = assignment->value->as<Statement::ExpressionStatement>();
    if (target == nullptr || value == nullptr || value->expression.type() != ExpressionType::Binary) break;
    const std::size_t nodes = planner.nodes.size();
    const std::size_t held = planner.held.size();
    const std::optional<Shape> shape = planner.shape;
    const std::size_t elements = planner.elements;
    const std::uint64_t work = planner.work;
    int root = -1;
    bool planned = plan_tree(planner, value->expression, root, kStepWork, earlier, find, column_of, builtin);
    // The statement and its right-hand side each count a step.
    const std::uint64_t own = planner.work - work + 2 * kStepWork;
    if (planned) {
      const Node& result = planner.nodes[static_cast<std::size_t>(root)];
      planned = !result.is_scalar && !result.is_leaf && own <= limit;
      // All the chunk's results exist at once before any is measured
      // against the memory limit: a chunk holds no more of them than the
      // work between two measurements could make.
      planned = planned && (assigned.size() + 1) * planner.elements <= kMemoryCheckWork;
    }
    if (!planned) {
      planner.nodes.resize(nodes);
      planner.held.resize(held);
      planner.shape = shape;
      planner.elements = elements;
      planner.work = work;
      break;
    }
    assigned.push_back({target, root, own});
  }
  // One statement gains nothing over running it alone.
  if (assigned.size() < 2) return 0;
  std::vector<int> roots;
  for (const Assigned& statement : assigned) roots.push_back(statement.root);
  std::vector<Array> results;
  try {
    results = run_plan(planner, roots);
  } catch (const ArrayError&) {
    // No room: each statement on its own reports it where it happens.
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  } catch (const BlockDeclined&) {
    return 0;
  }
  // The assignments in their order, as execute_assignment makes them.
  for (std::size_t k = 0; k < assigned.size(); ++k) {
    const Expression::Identifier& identifier = *assigned[k].target;
    const Value result(std::move(results[k]));
    if (!write_variable_fast(identifier, result)) {
      context_.set_variable(identifier.name, result);
      forget_place(identifier);
    }
  }
  // Each statement's work, as if run alone: the last one's stays in work_,
  // the others count toward the next measurement of live values.
  for (const Assigned& statement : assigned) {
    start_top_level_work();
    work_ = statement.work;
  }
  return assigned.size();
}

}  // namespace zir

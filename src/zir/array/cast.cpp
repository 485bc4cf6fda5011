/*
 * Converts arrays between element types, dispatching on the source type and then the target type
 * to run one typed loop.
 */
#include "zir/array/kernels.h"

namespace zir {

using array_detail::convert;
using array_detail::typed;
using array_detail::visit_dtype;

Array Array::cast(DType dtype) const {
  if (dtype == dtype_) return *this;
  return visit_dtype(dtype_, [&](auto from_tag) {
    using From = decltype(from_tag);
    return visit_dtype(dtype, [&](auto to_tag) {
      using To = decltype(to_tag);
      ArrayBuilder<To> out(shape_);
      // The output buffer is newly allocated, so the two pointers cannot overlap, as __restrict
      // requires.
      const From* __restrict src = typed<From>(*this);
      To* __restrict dst = out.data();
      for (std::size_t i = 0, n = out.size(); i < n; ++i) dst[i] = convert<To>(src[i]);
      return std::move(out).build();
    });
  });
}

}  // namespace zir

/*
 * Inspects boxed errors by rethrowing them and catching by type, since an exception_ptr gives no
 * direct access to its object.
 */
#include "zir/error/boxed_error.h"

namespace zir {

std::string boxed_error_text(const BoxedError& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

BoxedError boxed_error_source(const BoxedError& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::nested_exception& nested) {
    // Empty when the nested_exception was created outside any handler.
    return nested.nested_ptr();
  } catch (...) {
    return {};
  }
}

}  // namespace zir

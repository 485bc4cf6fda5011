#pragma once
// A boxed error: any exception object held by pointer, so that errors of
// other libraries (the array library, I/O, ...) can travel inside ZirError
// and be downcast again by rethrowing. Empty means "no error".
#include <exception>
#include <string>

namespace zir {

using BoxedError = std::exception_ptr;

// The error's text: what() of a std::exception, "unknown error" otherwise,
// "" for an empty box.
std::string boxed_error_text(const BoxedError& error);

// The error's own cause: the nested exception of a std::nested_exception,
// empty otherwise.
BoxedError boxed_error_source(const BoxedError& error);

}  // namespace zir

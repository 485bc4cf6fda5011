#pragma once
// What the values a run holds take in memory: the measure behind the
// evaluation limit max_memory_bytes.
#include <cstdint>

namespace zir {

class ZirContext;

// Bytes of every value the context holds for the script: variables of every
// scope, per-ticker records and static variables, the plots, the
// exploration's columns and the options. Arrays
// count the whole buffer they keep alive (a slice or row of a larger array
// counts that array's buffer), texts their bytes, the editable form of an
// array its lists, tuples their members; an array buffer held by several
// values counts once. Bars and script objects are not counted.
std::uint64_t live_value_bytes(const ZirContext& context);

}  // namespace zir

/*
 * Raises the empty-array error for read_elements, which must stop before it touches elements[0].
 */
#include "llm/core/one_or_many.h"

namespace llm::one_or_many_detail {

void throw_empty(const quenlor::codec::ReadContext& ctx) {
  quenlor::codec::throw_message(ctx, "invalid length 0, expected " + std::string(kOneOrManyExpected));
}

}  // namespace llm::one_or_many_detail

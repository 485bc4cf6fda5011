#include "ordano/records/review.h"

namespace ordano {

ReviewOutputEvent parse_review_output(std::string_view text) {
  return quenlor::codec::read_json_text_in_one_pass<ReviewOutputEvent>(text);
}

ReviewOutputEvent review_output_from_text(std::string_view text) {
  if (text.size() <= kMaxReviewTextBytes) {
    try {
      return parse_review_output(text);
    } catch (const quenlor::codec::CodecError&) {
    }
    const std::size_t first = text.find('{');
    const std::size_t last = text.rfind('}');
    if (first != std::string_view::npos && last != std::string_view::npos && first < last) {
      try {
        return parse_review_output(text.substr(first, last - first + 1));
      } catch (const quenlor::codec::CodecError&) {
      }
    }
  }
  ReviewOutputEvent prose;
  prose.overall_explanation = std::string(text);
  return prose;
}

}  // namespace ordano

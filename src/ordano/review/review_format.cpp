#include "ordano/review/review_format.h"

#include <string_view>

#include "ordano/common/unicode_text.h"

namespace ordano::review {

std::string format_review_findings_block(const std::vector<ReviewFinding>& findings) {
  std::string out;
  out += '\n';
  out += findings.size() == 1 ? "Review comment:" : "Full review comments:";
  for (const auto& f : findings) {
    out += "\n\n- ";
    out += f.title;
    out += " \xE2\x80\x94 ";
    out += f.code_location.absolute_file_path.native();
    out += ':' + std::to_string(f.code_location.line_range.start) + '-' +
           std::to_string(f.code_location.line_range.end);
    // Body lines, each indented; "\r\n" ends count as "\n", and a final
    // line feed adds no empty line.
    std::string_view body = f.body;
    while (!body.empty()) {
      const auto nl = body.find('\n');
      std::string_view line = body.substr(0, nl);
      if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      out += "\n  ";
      out += line;
      if (nl == std::string_view::npos) break;
      body.remove_prefix(nl + 1);
    }
  }
  return out;
}

std::string render_review_output_text(const ReviewOutputEvent& output) {
  std::string out;
  const auto explanation = trim_unicode_white_space(output.overall_explanation);
  if (!explanation.empty()) out += explanation;
  if (!output.findings.empty()) {
    const std::string block = format_review_findings_block(output.findings);
    const auto trimmed = trim_unicode_white_space(block);
    if (!trimmed.empty()) {
      if (!out.empty()) out += "\n\n";
      out += trimmed;
    }
  }
  return out.empty() ? std::string("Reviewer failed to output a response.") : out;
}

}  // namespace ordano::review

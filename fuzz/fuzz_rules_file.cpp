// Rules files as the execution policy loads them: any bytes read or fail
// with a located "starlark error: " message without faulting, and a policy
// read from them answers for any command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ordano/execpolicy/rules_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ordano::Policy policy;
  if (const auto error = ordano::parse_rules_file("f.rules", text, policy)) {
    if (!error->starts_with("starlark error: f.rules:")) std::abort();
    return 0;
  }
  const ordano::Fallback fallback = [](const std::vector<std::string>&) { return ordano::Decision::Prompt; };
  (void)policy.check_multiple({{"git", "status"}, {"rm", "-rf", "x"}, {}}, fallback);
  return 0;
}

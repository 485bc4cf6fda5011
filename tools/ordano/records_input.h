#pragma once
// Standard input of the records commands: read whole, at most
// kMaxRecordsInputBytes, a failure printed as "ordano COMMAND: message".
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ordano {
struct ModelPreset;
}

namespace ordano_tool {

// The most standard input a records command takes; one record is far smaller.
inline constexpr std::size_t kMaxRecordsInputBytes = std::size_t{64} << 20;

bool read_records_input(const char* command, std::string& out);

// The records commands that build records (records_builders.cpp): the exit
// code, or nothing when `name` is none of them.
std::optional<int> run_records_builder(const std::string& name, const std::vector<std::string>& args);

// A preset as one line of JSON (every field, the upgrade notice in full).
std::string preset_json(const ordano::ModelPreset& preset);

}  // namespace ordano_tool

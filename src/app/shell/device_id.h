#pragma once
// The device id: one text per install, in "device-id" of the application
// data folder, by which the cloud-scheduled tasks of this install are
// recognised as its own.
//
// init_device_id reads the file (at most 4 KiB), its surrounding white
// space removed; when it is missing or empty it makes a new random UUID,
// creates the folder when needed and writes the id without a line end
// (atomically). The start-up calls it once and keeps the id as the
// process's DEVICE_ID; on a failure it logs the warning "no device id; this
// install will not reclaim any cloud task" and the process has none.
//
// Errors: AppError with the file's read or write error.

#include <filesystem>
#include <optional>
#include <string>

namespace quenlor::app {

std::string init_device_id(const std::filesystem::path& data_dir);

// The process's device id once the start-up has set it.
std::optional<std::string> device_id();
void set_device_id(std::string id);
// Forgets it again (tests of an install without one).
void clear_device_id();

}  // namespace quenlor::app

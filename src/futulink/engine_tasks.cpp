/*
 * Defines spawn_timed_scheduler with an empty body: the call returns at once.
 */
#include "futulink/engine_tasks.h"

namespace futulink {

void spawn_timed_scheduler(const boost::asio::any_io_executor&, PublishSender, TimedRegistryHandle,
                           BracketRegistryHandle, SharedClientHandle) {}

}  // namespace futulink

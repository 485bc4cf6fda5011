#pragma once
// "allocation_read" -> the document ({"allocations":{}} when none is stored);
// "allocation_write" {data} -> null, event "live-allocation-updated" with the
// stored document; "broker_allocation_capacity" {provider, params?} -> the
// capacity object with "already_allocated" and "available_to_allocate".
//
// The capacity query: provider_for_query's texts; "Provider 'P' does not
// implement broker account/order commands"; "Broker account snapshot timed
// out after 30 seconds"; the snapshot's own text; allocation_capacity's.

namespace quenlor::app {

class CommandRegistry;

void install_allocation_commands(CommandRegistry& commands);

}  // namespace quenlor::app

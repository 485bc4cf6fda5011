#pragma once
// The nine command rows of evolution sessions, each bound with its
// context first and then its one keyed argument, `params` (a record):
//
//   vazozizuvir_create_session        handle, state (`state`), params
//   vazozizuvir_rehydrate_session     handle, state (`state`), params
//   vazozizuvir_get_stats             state (`state`), params
//   vazozizuvir_run_iterations_async  handle, params
//   vazozizuvir_evolve_step, vazozizuvir_run_iterations,
//   vazozizuvir_analyze_experience, vazozizuvir_cancel_session,
//   vazozizuvir_close_session         params
//
// So a call without the application state fails on the state before its
// params are read, a bytes payload fails on `params` with the binder's
// text, and a record that does not read fails the call before anything is
// looked up or written. The bodies are the evolution area's
// (app/evolution); the session's exit step is installed there too.

namespace quenlor::app {
class CommandRegistry;
}

namespace quenlor::app::strategy {

void install_evolution_commands(CommandRegistry& commands);

}  // namespace quenlor::app::strategy

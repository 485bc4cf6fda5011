#pragma once
// The scheduling service of fake-hosted, mounted at "/cron"
// (QUENLOR_CRON_BASE_URL and QUENLOR_VESKO_CRON_API_BASE_URL are base +
// "/cron"): the agent tasks of the signed-in user.
//
//   POST   /cron/api/v1/tasks               stores the body as "task-1", "task-2", ...
//                                           and answers the record
//   PATCH  /cron/api/v1/tasks/{id}          replaces the record's members by the body's
//   DELETE /cron/api/v1/tasks/{id}          {"ok": true}
//   GET    /cron/api/v1/tasks               {"tasks": [records in creation order]}
//   POST   /cron/api/v1/tasks/{id}/run-now  {"ok": true, "task_id": ID, "run_id": "run-N"}
//
// A record is {"id", the body's members}, its "config_args" a string of
// the arguments' compact JSON (the object itself when the state says
// "config_args_as_object"). 401 without a live access token of /auth, 404
// {"error"} for an unknown id, 400 for a body that is no JSON object.
// Faults and other answers are scripted as for any route; the other paths
// of the mount (the shared day-trading candidates) answer only what is
// scripted.
//
// State "cron": {"tasks": [...], "next_task": 1, "next_run": 1,
// "config_args_as_object": false}.

#include <memory>

#include "support/fake_hosted/fake_hosted.h"

namespace quenlor::testing {

std::unique_ptr<HostedService> cron_service();

}  // namespace quenlor::testing

#pragma once
// A note for the views about work going on in the background
// ("background_event"), such as a terminal command still running; declared
// with the conversation's other event payloads.

#include "ordano/records/conversation_events.h"

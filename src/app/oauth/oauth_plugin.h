#pragma once
// The plugin "oauth": the browser sign-in's loopback listener
// (oauth_listener.h) for the web view.
//
//   plugin:oauth|start  {config?: {ports?: [u16], response?: text}}  the port
//   plugin:oauth|cancel {port}                                      null
// Events: "oauth://url" with the address the browser reported, when it is
// an absolute URL; "oauth://invalid-url" with the URL parser's reason
// ("relative URL without a base") when it is not.
// Both commands run at once on the main thread; the listener waits for the
// browser on its own thread. Errors: the listener's texts, and the shell's
// argument texts for a config of the wrong shape.

#include "app/oauth/oauth_listener.h"

namespace quenlor::app {

class CommandRegistry;

void install_oauth_plugin(CommandRegistry& commands, oauth::ListenerLimits limits = {});

}  // namespace quenlor::app

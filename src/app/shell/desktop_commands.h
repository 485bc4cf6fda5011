#pragma once
// The view's desktop commands, all on the main thread (they answer inside
// the call), and the "store" plugin of the view's settings.
//
//   set_dock_badge_count {count: u32}        null; the badge set after the
//       answer, on the main thread ("12"; 0 removes it)
//   show_system_notification {title, body}   null, or the service's error
//   notify_user_attention {payload: {title, body, target}}
//                                            false when the main window has
//       the focus, else true (attention/attention.h)
//   menu_refresh_recent_docs {docs: [{id, title, project, project_label}]}
//                                            null; the list replaced whole
//       (each element also as [id, title, project, project_label]) and the
//       menu rebuilt from it; a list that does not read changes nothing; a
//       menu that cannot be installed answers its error, the list stored
//   webview_reload_current {}                null; the calling window reloads
//   webview_open_devtools {}                 always "Web inspector is
//       disabled in release builds"
//   menu_is_debug_build {}                   false
//
// "plugin:store|COMMAND" (settings_store.h; each path through
// store_relative_path):
//   get {path, key} → the value or null      set {path, key, value} → null
//   delete {path, key} → whether it was there   has {path, key} → bool
//   keys {path} → [key, ...]                 save {path} → null (written
//       whole, atomically)
// The web view holds a grant for each; they run on the runtime, files on
// the blocking pool.

namespace quenlor::app {

class CommandRegistry;

void bind_desktop_commands(CommandRegistry& commands);
void add_store_plugin(CommandRegistry& commands);

}  // namespace quenlor::app

#pragma once
// What choosing a menu item does, by its id (compared exactly, prefixes by
// their leading characters), on the main thread:
//
//   "app-check-for-updates"      the manual update check, started on the
//                                runtime and not waited for
//   "file-new-window"            open_new_window
//   "new-tab-" + C               "menu:new-tab" {"componentName":C} (C may be "")
//   "window-close-current-tab"   "menu:close-current-tab" {}
//   "open-recent-" + D           the first recent document whose id is D:
//                                "menu:open-doc" {"id","project","title"};
//                                nothing when none is (or no list is managed)
//   anything else ("no-recent-docs" too): nothing
//
// Events go to every window; a refused emit is dropped.
//
// open_new_window: one more main window, "main-" + a new UUID (version 4,
// lower case), on "index.html", titled "Quenlor", as large as the main
// window (logical size; 1000 × 800 without one), at least 600 × 400. A
// failure is dropped: the user can choose again.
//
// manual_update_check_task: the update check of AppServices (nothing when
// no updater is installed); a failure is the error "[updater] manual update
// check failed: E".

#include <string_view>

#include <boost/asio/awaitable.hpp>

namespace quenlor::app {

class App;

void route_menu_choice(App& app, std::string_view id);
void open_new_window(App& app);
boost::asio::awaitable<void> manual_update_check_task(App& app);

}  // namespace quenlor::app

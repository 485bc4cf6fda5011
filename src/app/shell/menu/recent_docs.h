#pragma once
// The recent documents of the Open Recent menu, as the view sends them
// (menu_refresh_recent_docs) and as the menu routing looks a choice up.
// RecentDocsState is put under management empty at start-up; its mutex is
// held only to swap the list, copy it or search it.

#include <mutex>
#include <string>
#include <vector>

namespace quenlor::app {

struct RecentDocMenuItem {
  std::string id;
  std::string title;
  std::string project;
  std::string project_label;
  bool operator==(const RecentDocMenuItem&) const = default;
};

struct RecentDocsState {
  std::mutex mutex;
  std::vector<RecentDocMenuItem> items;
};

}  // namespace quenlor::app

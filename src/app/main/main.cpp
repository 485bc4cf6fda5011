// quenlor: the application. See app/main/program.h.
#include <cstdio>
#include <exception>
#include <new>

#include "app/main/program.h"
#include "app/shell/gtk/gtk_desktop.h"
#include "app/shell/window/desktop_toolkit.h"
#include "ordano/sandbox/helper_entry.h"

int main(int argc, char** argv) {
  // Agents' commands run through this program: as the patch writer, or under
  // its sandbox name confined before anything else of it runs.
  if (auto code = ordano::run_as_agent_helper(argc, argv, "quenlor")) return *code;
  try {
    const auto toolkit = quenlor::app::make_gtk_toolkit();
    return quenlor::app::quenlor_main(argc, argv, toolkit.get());
  } catch (const std::bad_alloc&) {
    std::fputs("quenlor: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quenlor: %s\n", e.what());
  } catch (...) {
    std::fputs("quenlor: unknown error\n", stderr);
  }
  return 1;
}

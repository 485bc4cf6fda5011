// zirserve: the formula tool server over standard input and output.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <new>

#include "common/allocator_tuning.h"
#include "zirserve/sidecar.h"

int main(int argc, char** argv) {
  // Past a file-size limit (ulimit -f) a write fails with EFBIG, which the
  // writers report, instead of the signal ending the server silently.
  std::signal(SIGXFSZ, SIG_IGN);
  // Runs allocate and free the same large buffers over and over: keep freed
  // blocks for reuse instead of handing them back to the kernel.
  quenlor::keep_freed_memory_for_reuse();
  // Every failure ends as one line and a non-zero status, never an abort.
  const auto fail = [](const char* text) {
    const char* lead = "Error: ";
    (void)!::write(STDERR_FILENO, lead, std::strlen(lead));
    (void)!::write(STDERR_FILENO, text, std::strlen(text));
    (void)!::write(STDERR_FILENO, "\n", 1);
    return 1;
  };
  try {
    return zirserve::run(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  } catch (const std::exception& error) {
    return fail(error.what());
  } catch (...) {
    return fail("unknown failure");
  }
}

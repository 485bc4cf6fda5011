// futulink: the bridge between Quenlor and a Futu OpenD gateway
// (startup.h). Every failure ends as one line and a non-zero status, never
// an abort; the process ends without running destructors, since its tasks
// and the ZeroMQ thread may still hold what they would destroy.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "common/log/log_setup.h"
#include "futulink/startup.h"

int main(int argc, char** argv) {
  int code = 1;
  try {
    code = futulink::futulink_main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("Error: out of memory\n", stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error: %s\n", error.what());
  } catch (...) {
    std::fputs("Error: unknown failure\n", stderr);
  }
  quenlor::log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

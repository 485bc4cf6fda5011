// twslink: the bridge between the application and TWS or IB Gateway
// (process.h says the command line and the exit status).
#include <exception>
#include <iostream>

#include "twslink/process.h"

int main(int argc, char** argv) {
  try {
    return twslink::twslink_main(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "twslink: " << error.what() << std::endl;
  } catch (...) {
    std::cerr << "twslink: unknown error" << std::endl;
  }
  return 1;
}

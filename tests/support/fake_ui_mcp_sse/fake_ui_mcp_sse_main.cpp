// fake-ui-mcp-sse [--token T] [--endpoint TEXT] [--script FILE] [--log FILE]:
// the scripted MCP server over HTTP with server-sent events of
// support/fake_ui_mcp_sse/fake_ui_mcp_sse.h as a program. Prints its base
// URL ("http://127.0.0.1:P") as its first line and serves until its
// standard input ends or it is killed.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "support/fake_ui_mcp_sse/fake_ui_mcp_sse.h"

int main(int argc, char** argv) {
  quenlor::testing::FakeUiMcpSseOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "usage: fake-ui-mcp-sse [--token T] [--endpoint TEXT] [--script FILE] [--log FILE]\n");
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--token") {
      options.token = value;
    } else if (arg == "--endpoint") {
      options.endpoint = value;
    } else if (arg == "--log") {
      options.log_path = value;
    } else if (arg == "--script") {
      std::ifstream file(value);
      std::stringstream text;
      text << file.rdbuf();
      options.script = nlohmann::ordered_json::parse(text.str(), nullptr, false);
      if (!file || !options.script.is_object()) {
        std::fprintf(stderr, "fake-ui-mcp-sse: %s holds no JSON object\n", value.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "fake-ui-mcp-sse: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  quenlor::testing::FakeUiMcpSse server(std::move(options));
  std::cout << server.base_url() << std::endl;
  char buffer[256];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  server.stop();
  return 0;
}

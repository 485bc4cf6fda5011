// build/tests/fake-zirserve: a stand-in for zirserve in the one-shot tool
// calls' tests, copied as "zirserve" beside a copy of the application. It
// reads its whole input (one JSON-RPC message a line) and then behaves as
// FAKE_ZIRSERVE_MODE says:
//   answer       answers the "tools/call" line and exits 0 (the default)
//   answer-hang  answers, then stays, ignoring SIGTERM, with its output open
//   silent       never answers and stays
//   exit         exits 0 without a word
//   garbage      answers a line that is not JSON
//   huge         answers a line of 80 MiB and more
//   echo-env     answers with {"env": its environment, "input": the lines read}
// The answer's result is {"content":[{"type":"text","text":T}]} with T the
// text of the file FAKE_ZIRSERVE_RESULT, else {"tool","arguments"} of the
// call; FAKE_ZIRSERVE_RESPONSE names a file holding the whole answer line
// instead. answer-hang and silent first start a helper process in their
// own process group, which sleeps as long as they do.
//
// FAKE_ZIRSERVE_LOG, when set, gets one JSON line per start once the input
// has ended: {"pid","pgid","helper" (pid or null),"mode","args","env","input"}.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Json = nlohmann::json;

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Json environment() {
  Json out = Json::object();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto eq = text.find('=');
    if (eq != std::string::npos) out[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return out;
}

void write_out(const std::string& text) {
  std::string line = text + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void stay() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string mode = env_or("FAKE_ZIRSERVE_MODE", "answer");
  pid_t helper = 0;
  if (mode == "answer-hang") ::signal(SIGTERM, SIG_IGN);
  if (mode == "answer-hang" || mode == "silent") {
    helper = ::fork();
    if (helper == 0) stay();
  }

  std::vector<std::string> input;
  for (std::string line; std::getline(std::cin, line);) input.push_back(line);

  if (const char* log = std::getenv("FAKE_ZIRSERVE_LOG")) {
    Json args = Json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    Json entry = {{"pid", ::getpid()},
                  {"pgid", ::getpgrp()},
                  {"helper", helper > 0 ? Json(helper) : Json(nullptr)},
                  {"mode", mode},
                  {"args", args},
                  {"env", environment()},
                  {"input", input}};
    const std::string text = entry.dump() + "\n";
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!::write(fd, text.data(), text.size());
      ::close(fd);
    }
  }

  if (mode == "exit") return 0;
  if (mode == "silent") stay();
  if (mode == "garbage") {
    write_out("this is not json");
    return 0;
  }
  if (mode == "huge") {
    write_out("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"" + std::string(84 * 1024 * 1024, 'x') + "\"}");
    return 0;
  }

  Json call = nullptr;
  for (const std::string& line : input) {
    Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.value("method", "") == "tools/call") call = parsed;
  }
  const Json id = call.is_object() && call.contains("id") ? call["id"] : Json(nullptr);
  std::string answer;
  if (const char* response = std::getenv("FAKE_ZIRSERVE_RESPONSE")) {
    answer = file_text(response);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  } else {
    std::string text;
    if (mode == "echo-env") {
      text = Json({{"env", environment()}, {"input", input}}).dump();
    } else if (const char* result = std::getenv("FAKE_ZIRSERVE_RESULT")) {
      text = file_text(result);
    } else {
      const Json params = call.is_object() ? call.value("params", Json::object()) : Json::object();
      text = Json({{"tool", params.value("name", "")}, {"arguments", params.value("arguments", Json(nullptr))}}).dump();
    }
    answer = Json({{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"content", {{{"type", "text"}, {"text", text}}}}}}})
                 .dump();
  }
  write_out(answer);
  if (mode == "answer-hang") stay();
  return 0;
}

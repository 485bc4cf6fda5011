#include "app/oauth/oauth_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/codec/utf8.h"
#include "common/log/log.h"

namespace quenlor::app::oauth {
namespace oauth_detail {

using Clock = std::chrono::steady_clock;

std::string system_text(int error) { return std::strerror(error); }

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

// A small reader over the head: lines end in CR LF or LF.
struct HeadReader {
  std::string_view bytes;
  std::size_t at = 0;

  bool at_end() const { return at >= bytes.size(); }
  // The next line without its ending; nothing when the head ends first.
  std::optional<std::string_view> line() {
    const std::size_t start = at;
    while (at < bytes.size()) {
      const char c = bytes[at];
      if (c == '\n') {
        std::string_view out = bytes.substr(start, at - start);
        ++at;
        if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
        return out;
      }
      ++at;
    }
    return std::nullopt;
  }
};

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool valid_value(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool parse_request_line(std::string_view line, std::string_view& target) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos || first == 0) return false;
  for (std::size_t i = 0; i < first; ++i) {
    if (!is_token_char(static_cast<unsigned char>(line[i]))) return false;
  }
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos || second == first + 1) return false;
  target = line.substr(first + 1, second - first - 1);
  for (const char ch : target) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const std::string_view version = line.substr(second + 1);
  return version.size() == 8 && version.substr(0, 7) == "HTTP/1." && version[7] >= '0' && version[7] <= '9';
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

bool head_complete(std::string_view bytes) {
  return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

}  // namespace oauth_detail

using namespace oauth_detail;

std::string callback_script(std::string_view host, std::uint16_t port) {
  return "<script>fetch(\"http://" + std::string(host) + ":" + std::to_string(port) +
         "/cb\",{headers:{\"Full-Url\":window.location.href}})</script>";
}

namespace {

std::string replace_all(const std::string& text, std::string_view what, const std::string& with) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const auto at = text.find(what, from);
    if (at == std::string::npos) break;
    out.append(text, from, at - from);
    out += with;
    from = at + what.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace

std::string page_for(const std::optional<std::string>& response, const std::string& script) {
  if (!response) return "<html><head>" + script + "</head><body>Please return to the app.</body></html>";
  if (response->find("<head>") != std::string::npos) return replace_all(*response, "<head>", "<head>" + script);
  if (response->find("<body>") != std::string::npos) {
    return replace_all(*response, "<body>", "<head>" + script + "</head><body>");
  }
  return "<head>" + script + "</head>" + *response;
}

RequestVerdict judge_request(std::string_view bytes) {
  RequestVerdict verdict;
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), kExitSignal, 4) == 0) {
    verdict.kind = RequestVerdict::Kind::stop;
    return verdict;
  }
  HeadReader reader{bytes};
  std::optional<std::string_view> line = reader.line();
  // Empty lines before the request line are allowed, as HTTP readers do.
  while (line && line->empty()) line = reader.line();
  std::string_view target;
  if (!line || !parse_request_line(*line, target)) return verdict;
  std::vector<std::pair<std::string_view, std::string_view>> headers;
  for (;;) {
    const auto header = reader.line();
    if (!header) return verdict;  // cut short
    if (header->empty()) break;
    if (headers.size() == kMaxHeaderLines) return verdict;
    const auto colon = header->find(':');
    if (colon == std::string_view::npos || colon == 0) return verdict;
    const std::string_view name = header->substr(0, colon);
    for (const char c : name) {
      if (!is_token_char(static_cast<unsigned char>(c))) return verdict;
    }
    const std::string_view value = trim_ows(header->substr(colon + 1));
    if (!valid_value(value)) return verdict;
    headers.emplace_back(name, value);
  }
  if (target == "/exit") {
    verdict.kind = RequestVerdict::Kind::stop;
    return verdict;
  }
  for (const auto& [name, value] : headers) {
    if (name == "Host") {
      verdict.localhost = codec::lossy_utf8(value).rfind("localhost", 0) == 0;
    } else if (name == "Full-Url") {
      verdict.kind = RequestVerdict::Kind::result;
      verdict.full_url = codec::lossy_utf8(value);
      return verdict;
    }
  }
  verdict.callback_without_header = target == "/cb";
  verdict.kind = RequestVerdict::Kind::page;
  return verdict;
}

struct OauthListeners::Listener {
  std::uint16_t port = 0;
  Fd socket;
  Fd wake_read;
  Fd wake_write;
  std::optional<std::string> response;
  std::function<void(std::string)> callback;
  std::thread thread;
};

OauthListeners::OauthListeners(ListenerLimits limits) : limits_(limits) {}

OauthListeners::~OauthListeners() {
  std::vector<std::thread> threads;
  {
    std::lock_guard held(mutex_);
    for (auto& [port, listener] : listeners_) {
      const char byte = 1;
      [[maybe_unused]] const auto ignored = ::write(listener->wake_write.get(), &byte, 1);
      // Taken here, the listener's own end finds nothing to hand over.
      threads.push_back(std::move(listener->thread));
    }
  }
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  std::lock_guard held(mutex_);
  reap_finished_locked();
}

void OauthListeners::reap_finished_locked() {
  for (auto& thread : finished_) {
    if (thread.joinable()) thread.join();
  }
  finished_.clear();
}

std::size_t OauthListeners::running() {
  std::lock_guard held(mutex_);
  return listeners_.size();
}

std::uint16_t OauthListeners::start(const OauthConfig& config, std::function<void(std::string url)> callback) {
  std::lock_guard held(mutex_);
  reap_finished_locked();
  if (listeners_.size() >= limits_.max_listeners) {
    throw std::runtime_error("too many OAuth listeners are running (" + std::to_string(limits_.max_listeners) + ")");
  }
  const std::vector<std::uint16_t> ports = config.ports ? *config.ports : std::vector<std::uint16_t>{0};
  if (ports.empty()) throw std::runtime_error("no port to listen on");
  auto listener = std::make_shared<Listener>();
  int last_error = 0;
  for (const std::uint16_t port : ports) {
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
      last_error = errno;
      continue;
    }
    const int on = 1;
    ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.get(), 16) != 0) {
      last_error = errno;
      continue;
    }
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error(system_text(errno));
    }
    listener->port = ntohs(address.sin_port);
    listener->socket.reset(::dup(socket.get()));
    break;
  }
  if (listener->port == 0) throw std::runtime_error(system_text(last_error));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error(system_text(errno));
  listener->wake_read.reset(wake[0]);
  listener->wake_write.reset(wake[1]);
  listener->response = config.response;
  listener->callback = std::move(callback);
  listeners_[listener->port] = listener;
  listener->thread = std::thread([this, listener] { run(listener); });
  return listener->port;
}

void OauthListeners::cancel(std::uint16_t port) {
  {
    std::lock_guard held(mutex_);
    reap_finished_locked();
    if (!listeners_.count(port)) throw std::runtime_error("no OAuth listener on port " + std::to_string(port));
  }
  Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) throw std::runtime_error(system_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error(system_text(errno));
  }
  if (!send_all(socket.get(), std::string_view(reinterpret_cast<const char*>(kExitSignal), 4))) {
    throw std::runtime_error(system_text(errno));
  }
}

void OauthListeners::run(std::shared_ptr<Listener> listener) {
  const auto expires = Clock::now() + limits_.lifetime;
  std::optional<std::string> result;
  for (;;) {
    const int wait = remaining_ms(expires);
    if (wait == 0) {
      log::info("OAuth listener on port " + std::to_string(listener->port) + " expired");
      break;
    }
    pollfd fds[2] = {{listener->socket.get(), POLLIN, 0}, {listener->wake_read.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (fds[1].revents != 0) break;
    if (ready <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    Fd connection(::accept4(listener->socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      log::error("Error reading incoming connection: " + system_text(errno));
      continue;
    }
    std::string buffer(kRequestBufferSize, '\0');
    std::size_t got = 0;
    const auto read_deadline = Clock::now() + limits_.read_timeout;
    while (got < buffer.size()) {
      pollfd one{connection.get(), POLLIN, 0};
      const int readable = ::poll(&one, 1, remaining_ms(read_deadline));
      if (readable < 0 && errno == EINTR) continue;
      if (readable <= 0) break;
      const ssize_t n = ::read(connection.get(), buffer.data() + got, buffer.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) log::error("Error reading incoming connection: " + system_text(errno));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      const std::string_view so_far(buffer.data(), got);
      if (got >= 4 && std::memcmp(buffer.data(), kExitSignal, 4) == 0) break;
      if (head_complete(so_far)) break;
    }
    const RequestVerdict verdict = judge_request(std::string_view(buffer.data(), got));
    if (verdict.kind == RequestVerdict::Kind::drop) continue;
    if (verdict.kind == RequestVerdict::Kind::stop) break;
    if (verdict.kind == RequestVerdict::Kind::result) {
      result = verdict.full_url;
      break;
    }
    if (verdict.callback_without_header) {
      log::error("Client fetched callback path but the request didn't contain the expected header.");
    }
    if (listener->response && listener->response->find("<head>") == std::string::npos &&
        listener->response->find("<body>") == std::string::npos) {
      log::warn("`response` does not contain a body or head element. Prepending a head element...");
    }
    const std::string page =
        page_for(listener->response, callback_script(verdict.localhost ? "localhost" : "127.0.0.1", listener->port));
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page;
    // A browser gone early only loses its page; the listener goes on.
    if (send_all(connection.get(), answer)) ::shutdown(connection.get(), SHUT_WR);
  }
  listener->socket.reset();
  if (result && !result->empty() && listener->callback) listener->callback(*result);
  std::lock_guard held(mutex_);
  listeners_.erase(listener->port);
  if (listener->thread.joinable()) finished_.push_back(std::move(listener->thread));
}

}  // namespace quenlor::app::oauth

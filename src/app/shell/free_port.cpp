/*
 * Binds a loopback TCP socket to port 0 and reads back the port the kernel chose.
 */
#include "app/shell/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quenlor::app {

std::optional<std::uint16_t> free_local_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  std::optional<std::uint16_t> port;
  socklen_t length = sizeof address;
  // getsockname runs only after a successful bind; if either fails, port stays empty and the
  // socket is still closed.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // The address holds the port in network byte order.
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace quenlor::app

/*
 * Listens on a loopback port and serves connections one after another on its own thread. For each
 * one it collects bytes until the head and the announced body are in, stores them, sends a fixed
 * answer and closes. The mutex guards the stored requests, while the stop flag and connection
 * count are atomic.
 */
#include "fakes/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace pelmora::testing {

namespace {

// The Content-Length of a request head (0 when it has none).
std::size_t contentLength(const std::string& head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // The leading line break ties the match to the start of a header line. The pattern is 17
  // characters long, hence the offset below, and strtoull skips blanks before the number.
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

// Waits up to `milliseconds` for `fd` to be readable.
bool readable(int fd, int milliseconds) {
  pollfd waiting{fd, POLLIN, 0};
  return ::poll(&waiting, 1, milliseconds) > 0;
}

}  // namespace

RawHttpServer::RawHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one; getsockname then reads it back for url().
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("RawHttpServer: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
  // The serving thread must finish before the listener is closed, since it still polls that
  // descriptor. An idle loop notices the flag within about 50 ms.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string RawHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawHttpServer::requests() const {
  std::lock_guard guard(lock_);
  return requests_;
}

void RawHttpServer::serve() {
  while (!stopping_) {
    if (!readable(listener_, 50)) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    handle(client);
    ::close(client);
  }
}

void RawHttpServer::handle(int client) {
  std::string received;
  // Stands for "length unknown" until the blank line ending the head arrives.
  std::size_t wanted = std::string::npos;
  char buffer[65536];
  while (received.size() < wanted && readable(client, 5000)) {
    const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
    if (wanted == std::string::npos) {
      const std::size_t end = received.find("\r\n\r\n");
      // With the blank line found at 40 and a Content-Length of 5, wanted is 40 + 4 + 5 = 49. Only
      // the head is searched, so body text cannot pass for a header.
      if (end != std::string::npos) wanted = end + 4 + contentLength(received.substr(0, end + 2));
    }
  }
  {
    // Stored before answering, so a client that has its answer finds the request in requests(). A
    // request cut short by a close or five silent seconds is stored as far as it came.
    std::lock_guard guard(lock_);
    requests_.push_back(received);
  }
  static constexpr char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  ::send(client, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
}

}  // namespace pelmora::testing

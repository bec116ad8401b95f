#pragma once
// A plain HTTP/1.1 server on 127.0.0.1 that keeps every request's bytes exactly as they came
// off the wire, for tests of what a client sends (header lines, the request line, body parts).
// It reads a request's head, then as many body bytes as its Content-Length says, answers 200
// with the body "ok" and closes the connection. One connection at a time.
//
//   RawHttpServer server;
//   ... send to server.url("/upload") ...
//   server.requests()            // each request's bytes, head and body

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelmora::testing {

class RawHttpServer {
 public:
  RawHttpServer();
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string url(const std::string& path) const;
  // The requests received so far, in order.
  std::vector<std::string> requests() const;
  // The connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  void serve();
  void handle(int client);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace pelmora::testing

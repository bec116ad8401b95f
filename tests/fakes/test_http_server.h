#pragma once
// A real HTTP server for tests: cpp-httplib on 127.0.0.1 on a port the system picks, plain or
// over TLS with a self-signed certificate for "127.0.0.1" made when the server starts. Tests
// add routes before start() and read url(path) for the address.
//
//   TestHttpServer server;                       // or TestHttpServer server(TestHttpServer::Tls);
//   server.http().Get("/a", [](const httplib::Request&, httplib::Response& r) { r.set_content("x", "text/plain"); });
//   server.start();
//   server.url("/a")                              // "http://127.0.0.1:<port>/a"

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace pelmora::testing {

class TestHttpServer {
 public:
  enum Kind { Plain, Tls };
  explicit TestHttpServer(Kind kind = Plain);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  httplib::Server& http() { return *server_; }
  // Binds and serves on a thread of its own.
  void start();
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  Kind kind_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace pelmora::testing

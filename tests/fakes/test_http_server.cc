/*
 * Runs an httplib server on the loopback address in a thread of its own. The constructor chooses
 * plain or TLS, `start` binds and then listens, and `stop`, which the destructor also calls, ends
 * the listening and joins the thread. The port is known only after `start`, so `url` has to be
 * called after it.
 */
#include "fakes/test_http_server.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace pelmora::testing {

namespace {

// A fresh key and a self-signed certificate for 127.0.0.1, valid for a day.
std::pair<X509*, EVP_PKEY*> makeCertificate() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* certificate = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  // Starts a minute in the past, so that a small clock difference does not make it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject makes it self-issued. The name is copied, so its entry has to be added
  // before this.
  X509_set_issuer_name(certificate, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  // Clients check an IP address against this extension rather than the common name.
  if (X509_EXTENSION* altName = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1")) {
    X509_add_ext(certificate, altName, -1);
    X509_EXTENSION_free(altName);
  }
  // Signed last, because the signature covers all the fields set above.
  X509_sign(certificate, key, EVP_sha256());
  return {certificate, key};
}

}  // namespace

TestHttpServer::TestHttpServer(Kind kind) : kind_(kind) {
  if (kind == Tls) {
    auto [certificate, key] = makeCertificate();
    server_ = std::make_unique<httplib::SSLServer>(certificate, key);
    // The server's TLS context holds its own references, so ours are released here.
    X509_free(certificate);
    EVP_PKEY_free(key);
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // One request per connection, so that stopping never waits for an idle kept-alive one.
  server_->set_keep_alive_max_count(1);
}

TestHttpServer::~TestHttpServer() { stop(); }

void TestHttpServer::start() {
  // Bound before the thread starts, so the port is set when `start` returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test server cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestHttpServer::stop() {
  // Nothing to do if never started or already stopped, as when the destructor follows an explicit
  // `stop`.
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string TestHttpServer::url(const std::string& path) const {
  return std::string(kind_ == Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace pelmora::testing

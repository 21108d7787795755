/*
 * Runs a TLS server for tests that handles one connection at a time. The constructor builds the
 * SSL context with a new P-256 key and a self-signed certificate, binds a free loopback port and
 * then starts a thread that accepts connections until the listening socket is shut down. For each
 * connection the thread does the handshake, takes one read, writes a fixed 200 reply and closes
 * it. Successful handshakes are counted atomically, so the test thread can read the count while
 * the server runs. The destructor shuts the socket to end the accept loop before joining the
 * thread.
 */
#pragma once
// A TLS server on 127.0.0.1 with a freshly made self-signed certificate, which
// no client that verifies certificates may accept unless it trusts exactly that
// certificate (`certificate_pem`). It answers 200 to any request that makes it
// through the handshake.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

namespace orvik::testing {

class TlsServer {
 public:
  // The context is made first and the thread is started last, so every field that serve reads
  // without locking is already set when it runs.
  TlsServer() {
    make_context();
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // addr is zeroed, so sin_port is 0 and bind takes any free port; getsockname then reads back
    // the port that was chosen.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0) {
      throw std::runtime_error("bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(ctx_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& certificate_pem() const { return certificate_pem_; }
  int handshakes_completed() const { return handshakes_.load(); }

 private:
  void make_context() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // Version field 2 means an X.509 v3 certificate, which extensions such as subjectAltName
    // require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from one hour before now to one hour after, so small clock differences between
    // processes do not fail verification.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer equals the subject, which makes the certificate self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (const char* ext : {"IP:127.0.0.1"}) {
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, ext);
      if (e != nullptr) X509_add_ext(cert, e, -1);
      X509_EXTENSION_free(e);
    }
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so the returned length bounds the copy.
    long length = BIO_get_mem_data(bio, &data);
    certificate_pem_.assign(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    if (ctx_ == nullptr || key == nullptr || SSL_CTX_use_certificate(ctx_, cert) != 1 ||
        SSL_CTX_use_PrivateKey(ctx_, key) != 1) {
      throw std::runtime_error("tls context");
    }
    // The context holds its own references after the use calls succeed, so the local cert and key
    // can be freed.
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  void serve() {
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // A failed handshake, for example a client that rejects the certificate, skips the reply and
      // is not counted, but the connection is still freed and closed.
      if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        char buf[4096];
        // One read of the request; its content is never parsed, so any request gets the same
        // answer.
        SSL_read(ssl, buf, sizeof buf);
        const std::string answer = "HTTP/1.1 200 OK\r\ncontent-length: 2\r\nconnection: close\r\n\r\nok";
        SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
        SSL_shutdown(ssl);
      }
      // Clears this thread's OpenSSL error queue so a failed connection leaves nothing behind for
      // the next one.
      ERR_clear_error();
      SSL_free(ssl);
      ::close(fd);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Atomic because the server thread increments it while the test thread reads it.
  std::atomic<int> handshakes_{0};
  std::string certificate_pem_;
};

}  // namespace orvik::testing

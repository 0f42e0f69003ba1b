#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wait_wake.h"

struct ssl_st;

// What a non-blocking socket call waits for before it can go on.
enum class NetWait { None, Readable, Writable };

// The caller's end of a TLS connection over a connected non-blocking socket.
// TLS 1.2 at least; the host's certificate must chain to the system's trust
// store, or to the CA file named by NEB_TLS_CA when that is set, and must be
// for the host's name (or its IP address when the host is written as one).
// The server name goes out in the handshake for names (SNI). OpenSSL is
// loaded by the first connect (tls_library.h).
class TlsClient {
 public:
  TlsClient() = default;
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // The handshake on fd, waiting in poll up to the deadline with watch. False
  // with a short plain reason ("certificate not trusted", "cancelled" when
  // watch gave the wait up, "TLS needs libssl.so.3, ..." without OpenSSL)
  // when it fails.
  bool connect(int fd, const std::string& host, std::chrono::steady_clock::time_point deadline, std::string& reason,
               const WaitHook& watch);
  // Bytes read (> 0); 0 when the call must wait for wait first; -1 when the
  // connection has ended (closed by the peer, or broken).
  long read(std::uint8_t* data, std::size_t size, NetWait& wait);
  // Bytes written (> 0); 0 when the call must wait for wait first; -1 when
  // the connection has ended.
  long write(const std::uint8_t* data, std::size_t size, NetWait& wait);
  // True when decrypted bytes wait inside the TLS layer.
  bool pending() const;
  // Sends the closing alert without waiting for the answer, then frees the
  // connection. The socket stays open for its owner to close.
  void close();

 private:
  ssl_st* ssl_ = nullptr;
};

#pragma once
// A listening TCP socket whose connections are TLS: each one the listener
// takes is handed to the TLS server's relay, and the host serves the relay's
// plain end as it serves a TCP connection.

#include <memory>
#include <string>

#include "line.h"
#include "tls_server.h"

namespace nebhost {

// "PORT" alone listens on 127.0.0.1, as --listen does.
std::unique_ptr<Line> openTlsLine(const std::string& hostPort, TlsServer& tls);

}  // namespace nebhost

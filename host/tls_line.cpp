/*
 * Presents a TLS listener as an ordinary Line by wrapping a TCP line. While no call is up, the TCP
 * listener's descriptor is waited on; connect() accepts there, passes the socket to the TlsServer
 * and keeps the plain end, which fd() then returns for serving.
 */
#include "tls_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nebhost {

namespace {

class TlsLine : public Line {
public:
    TlsLine(const std::string& hostPort, TlsServer& tls) : tcp_(openTcpLine(hostPort)), tls_(tls) {}
    ~TlsLine() override { disconnect(); }

    std::string name() const override {
        const std::string tcp = tcp_->name();
        return "tls:" + tcp.substr(tcp.find(':') + 1);
    }
    int fd() const override { return plain_; }
    // Reports -1 during a call, so the next caller is not accepted until disconnect() has reset
    // plain_.
    int waitFd() const override { return plain_ < 0 ? tcp_->waitFd() : -1; }
    bool connect(std::string& note) override {
        if (plain_ >= 0) return true;
        if (!tcp_->connect(note)) return false;
        // The relay takes the connection over; the TCP line lets go of it.
        const int socket = ::fcntl(tcp_->fd(), F_DUPFD_CLOEXEC, 0);
        tcp_->disconnect();
        if (socket < 0) {
            note = std::string("dup: ") + std::strerror(errno);
            return false;
        }
        // wrap() closes the socket itself when it fails, so no close is needed here.
        plain_ = tls_.wrap(socket, name(), note);
        return plain_ >= 0;
    }
    void disconnect() override {
        if (plain_ >= 0) ::close(plain_);
        plain_ = -1;
    }

private:
    std::unique_ptr<Line> tcp_;
    TlsServer& tls_;
    int plain_ = -1;
};

}  // namespace

std::unique_ptr<Line> openTlsLine(const std::string& hostPort, TlsServer& tls) {
    return std::make_unique<TlsLine>(hostPort, tls);
}

}  // namespace nebhost

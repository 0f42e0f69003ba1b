#pragma once
// A real PostgreSQL server of the test's own: initdb and pg_ctl from Debian's
// postgresql package in a temporary folder, listening on a free loopback
// port, run as the unprivileged user "postgres" (or "nobody") when the test
// runs as root. A watchdog process stops it and removes the folder when the
// test process ends, also when it crashes. available() is false, with the
// reason, where no server can be started; the tests then skip.

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace pgtest {

class Server {
 public:
  static Server& shared() {
    static Server server;
    return server;
  }

  bool available() const { return port_ != 0; }
  const std::string& whyNot() const { return why_; }
  int port() const { return port_; }

  // A fresh empty database on the server, as a libpq connection string.
  std::string createDatabase() {
    const std::string name = "t" + std::to_string(++databases_);
    PGconn* c = PQconnectdb(connInfo("postgres").c_str());
    PGresult* r = PQexec(c, ("CREATE DATABASE " + name).c_str());  // a name made here, not input
    PQclear(r);
    PQfinish(c);
    return connInfo(name);
  }
  std::string connInfo(const std::string& db) const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " user=postgres dbname=" + db + " connect_timeout=10";
  }
  // The first column of the first row of `sql`, "<null>" for NULL, "error: ..." on failure.
  static std::string query(const std::string& conninfo, const std::string& sql) {
    PGconn* c = PQconnectdb(conninfo.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    std::string out;
    const auto status = PQresultStatus(r);
    if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) {
      out = PQgetisnull(r, 0, 0) ? "<null>" : PQgetvalue(r, 0, 0);
    } else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      out = std::string("error: ") + PQerrorMessage(c);
    }
    PQclear(r);
    PQfinish(c);
    return out;
  }

  ~Server() {
    if (watchdog_ > 0) {
      ::close(pipe_);
      ::waitpid(watchdog_, nullptr, 0);
    }
  }

 private:
  Server() { start(); }

  static std::string binDir() {
    glob_t g{};
    std::string dir;
    if (::glob("/usr/lib/postgresql/*/bin/pg_ctl", 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
      dir = g.gl_pathv[g.gl_pathc - 1];
      dir.resize(dir.size() - std::string("/pg_ctl").size());
    }
    ::globfree(&g);
    return dir;
  }

  static int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    ::close(s);
    return port;
  }

  static int run(const std::string& command) {
    const int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  void start() {
    const std::string bin = binDir();
    if (bin.empty()) {
      why_ = "no PostgreSQL server installed (/usr/lib/postgresql/*/bin/pg_ctl)";
      return;
    }
    char pattern[] = "/tmp/nebhost_pg_XXXXXX";
    if (!::mkdtemp(pattern)) {
      why_ = "no temporary folder";
      return;
    }
    dir_ = pattern;
    // The server refuses to run as root: as root, run it as an unprivileged user.
    std::string as;
    if (::geteuid() == 0) {
      const char* user = ::getpwnam("postgres") ? "postgres" : "nobody";
      const passwd* pw = ::getpwnam(user);
      if (!pw || ::chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
        why_ = "cannot hand the temporary folder to an unprivileged user";
        return;
      }
      as = "setpriv --reuid=" + std::to_string(pw->pw_uid) + " --regid=" + std::to_string(pw->pw_gid) +
           " --clear-groups ";
    }
    const std::string data = dir_ + "/data", log = dir_ + "/server.log";
    if (run(as + bin + "/initdb -D " + data + " -A trust -U postgres -E UTF8 --locale=C.UTF-8 >" + dir_ +
            "/initdb.log 2>&1") != 0) {
      why_ = "initdb failed (" + dir_ + "/initdb.log)";
      return;
    }
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
      const int port = freePort();
      if (run(as + bin + "/pg_ctl -D " + data + " -l " + log + " -w -t 30 -o \"-c listen_addresses=127.0.0.1 -p " +
              std::to_string(port) + " -k " + dir_ + "\" start >/dev/null 2>&1") == 0)
        port_ = port;
    }
    if (port_ == 0) {
      why_ = "the server did not start (" + log + ")";
      return;
    }
    // The watchdog: when this process ends, however it ends, the pipe closes and the server goes.
    int fds[2];
    if (::pipe(fds) != 0) return;
    watchdog_ = ::fork();
    if (watchdog_ == 0) {
      ::close(fds[1]);
      ::setsid();
      char c;
      while (::read(fds[0], &c, 1) > 0) {}
      run(as + bin + "/pg_ctl -D " + data + " -m immediate -w stop >/dev/null 2>&1");
      run("rm -rf " + dir_);
      ::_exit(0);
    }
    ::close(fds[0]);
    pipe_ = fds[1];
    ::fcntl(pipe_, F_SETFD, FD_CLOEXEC);
  }

  std::string dir_, why_;
  int port_ = 0;
  int databases_ = 0;
  pid_t watchdog_ = -1;
  int pipe_ = -1;
};

}  // namespace pgtest

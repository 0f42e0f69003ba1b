// nebhost's start as a program: a start that fails leaves no database file,
// and the reports read the store the host wrote.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <cstdio>
#include <fstream>
#include <string>

#include "env_guard.h"
#include "pg_server.h"

namespace {

const std::string hostBinary = NEB_BINARY_DIR "/nebhost";

int runHost(const std::string& args, std::string* out = nullptr) {
  FILE* p = ::popen((hostBinary + " " + args + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::size_t n;
  std::string text;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostStart, FailedStartCreatesNoDatabase) {
  if (::access(hostBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "build nebhost first";
  char pattern[] = "/tmp/nebhost_start_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern, db = dir + "/orders.db";
  const struct {
    const char* what;
    std::string args;
  } cases[] = {
      {"a pty link in a missing folder", "--pty " + dir + "/missing/com1 --db " + db},
      {"a missing serial device", "--device " + dir + "/ttyS9 --db " + db},
      {"a listing of a missing file", "--list --db " + db},
      {"a csv listing of a missing file", "--csv --db " + db},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(runHost(c.args, &out), 1) << c.what << ": " << out;
    EXPECT_EQ(out.rfind("nebhost: ", 0), 0u) << c.what << ": " << out;
    EXPECT_NE(::access(db.c_str(), F_OK), 0) << c.what << " left " << db;
  }
  std::string out;
  EXPECT_EQ(runHost("--list --db 'host=127.0.0.1 port=1 dbname=x password=s3cret connect_timeout=2'", &out), 1);
  EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// A line that cannot be opened stops the start with the reason, in the host's
// words, before any store is made.
TEST(HostStart, ALineThatCannotBeOpenedSaysWhy) {
  if (::access(hostBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "build nebhost first";
  char pattern[] = "/tmp/nebhost_start_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern, db = dir + "/orders.db";
  const EnvGuard lockDir("NEB_LOCK_DIR", dir);
  std::ofstream(dir + "/plain") << "a file\n";
  ::chmod((dir + "/plain").c_str(), 0644);
  // A port taken already: a listener of this test's own.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  const struct {
    const char* what;
    std::string args, says;
    bool storeFirst = false;  // the store is opened before this fails
  } cases[] = {
      {"a pty link that is a file", "--pty " + dir + "/plain", dir + "/plain exists and is not a symbolic link"},
      {"a pty link in a missing folder", "--pty " + dir + "/missing/com1",
       "symlink " + dir + "/missing/com1: No such file or directory"},
      {"a missing serial device", "--device " + dir + "/ttyS9", dir + "/ttyS9: No such file or directory"},
      {"a serial device that is a file", "--device " + dir + "/plain", dir + "/plain is not a terminal device"},
      {"a TCP port in use", "--listen 127.0.0.1:" + port, "127.0.0.1:" + port + ": Address already in use"},
      {"a TLS port in use", "--listen-tls 127.0.0.1:" + port + " --cert " + dir + "/plain --key " + dir + "/plain",
       "127.0.0.1:" + port + ": Address already in use"},
      {"a TLS key open to other users", "--listen-tls 127.0.0.1:0 --cert " + dir + "/plain --key " + dir + "/plain",
       dir + "/plain: the private key is open to other users (mode 644); chmod 600 it"},
      {"a log in a missing folder", "--pty " + dir + "/com1 --log " + dir + "/missing/host.log",
       dir + "/missing/host.log: No such file or directory"},
      {"an inbox port in use", "--pty " + dir + "/com1 --http 127.0.0.1:" + port,
       "--http: cannot listen on 127.0.0.1:" + port + ": Address already in use", true},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(runHost(c.args + " --db " + db, &out), 1) << c.what << ": " << out;
    // The store's opening is logged before.
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(c.storeFirst ? last : out, "nebhost: " + c.says + "\n") << c.what;
    if (!c.storeFirst) {
      EXPECT_NE(::access(db.c_str(), F_OK), 0) << c.what << " left " << db;
    }
  }
  ::close(taken);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// The host as an unprivileged user: the test's own user, or "nobody" when it runs as root
// (root writes any file whatever its mode).
std::string asUser() { return ::geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : ""; }

// A store the host cannot write refuses the start (exit 1, with the reason) instead of a
// host that serves and then refuses every order. The store is made first by a host that ran
// for a moment, so that it holds the current tables and needs no set-up.
TEST(HostStart, AStoreThatCannotBeWrittenRefusesTheStart) {
  if (::access(hostBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "build nebhost first";
  char pattern[] = "/tmp/nebhost_readonly_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern, db = dir + "/orders.db";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  }
  const std::string serve = asUser() + "timeout -s TERM 3 " + hostBinary + " --listen 127.0.0.1:0 --db " + db;
  std::string out;
  ASSERT_EQ(std::system(("timeout -s TERM 1 " + serve + " 2>/dev/null; test -s " + db).c_str()), 0) << db;
  const struct {
    const char* what;
    mode_t file, folder;
    const char* reason;
  } cases[] = {
      {"a file without write permission", 0444, 0755, "the file is read-only for this user"},
      {"a folder that takes no log file", 0644, 0555, "attempt to write a readonly database"},
  };
  for (const auto& c : cases) {
    for (const char* suffix : {"-wal", "-shm"}) ::unlink((db + suffix).c_str());
    ASSERT_EQ(::chmod(db.c_str(), c.file), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.folder), 0);
    FILE* p = ::popen((serve + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[4096];
    std::size_t n;
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.what << ": " << out;
    EXPECT_EQ(out.rfind("nebhost: cannot ", 0), 0u) << c.what << ": " << out;
    EXPECT_NE(out.find(db + ": "), std::string::npos) << c.what << ": " << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << c.what << ": " << out;
    EXPECT_EQ(out.find("serving"), std::string::npos) << c.what << ": " << out;
  }
  ::chmod(dir.c_str(), 0700);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// The same on PostgreSQL: a role that may only read the tables, and a database that takes
// no writes.
TEST(HostStart, APostgresqlStoreThatCannotBeWrittenRefusesTheStart) {
  if (::access(hostBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "build nebhost first";
  auto& server = pgtest::Server::shared();
  if (!server.available()) GTEST_SKIP() << server.whyNot();
  const std::string db = server.createDatabase();
  // The tables, made by their owner.
  std::string out;
  runHost("--listen 127.0.0.1:0 --db '" + db + "' & sleep 1; kill $!; wait", &out);
  ASSERT_EQ(runHost("--list --db '" + db + "'", &out), 0) << out;
  const auto at = db.find("dbname=") + 7;
  const std::string name = db.substr(at, db.find(' ', at) - at);
  const std::string reader = "reader_" + std::to_string(::getpid()) + "_" + name;
  ASSERT_EQ(pgtest::Server::query(db, "CREATE ROLE " + reader + " LOGIN"), "");
  ASSERT_EQ(pgtest::Server::query(db, "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + reader), "");
  std::string asReader = db;
  asReader.replace(asReader.find("user=postgres"), 13, "user=" + reader);
  EXPECT_EQ(runHost("--listen 127.0.0.1:0 --db '" + asReader + "'", &out), 1) << out;
  EXPECT_NE(out.find("permission denied"), std::string::npos) << out;

  ASSERT_EQ(pgtest::Server::query(db, "ALTER DATABASE " + name + " SET default_transaction_read_only = on"), "");
  EXPECT_EQ(runHost("--listen 127.0.0.1:0 --db '" + db + "'", &out), 1) << out;
  EXPECT_NE(out.find("read-only transaction"), std::string::npos) << out;
  EXPECT_EQ(out.find("serving"), std::string::npos) << out;
}

// A host holds one connection to read and the write pool's to write: a role that may hold
// fewer is refused at the start with how many a host takes, not part way into serving.
TEST(HostStart, APostgresqlRoleWithTooFewConnectionsSaysHowManyAHostTakes) {
  if (::access(hostBinary.c_str(), X_OK) != 0) GTEST_SKIP() << "build nebhost first";
  auto& server = pgtest::Server::shared();
  if (!server.available()) GTEST_SKIP() << server.whyNot();
  const std::string db = server.createDatabase();
  const auto at = db.find("dbname=") + 7;
  const std::string name = db.substr(at, db.find(' ', at) - at);
  const std::string seller = "seller_" + std::to_string(::getpid()) + "_" + name;
  ASSERT_EQ(pgtest::Server::query(db, "CREATE ROLE " + seller + " LOGIN CONNECTION LIMIT 10"), "");
  ASSERT_EQ(pgtest::Server::query(db, "ALTER DATABASE " + name + " OWNER TO " + seller), "");
  std::string asSeller = db;
  asSeller.replace(asSeller.find("user=postgres"), 13, "user=" + seller);
  std::string out;
  EXPECT_EQ(runHost("--listen 127.0.0.1:0 --db '" + asSeller + "'", &out), 1) << out;
  EXPECT_NE(out.find("cannot open connection 11 of the 17 that a host holds to"), std::string::npos) << out;
  EXPECT_NE(out.find("too many connections"), std::string::npos) << out;
  EXPECT_EQ(out.find("serving"), std::string::npos) << out;

  ASSERT_EQ(pgtest::Server::query(db, "ALTER ROLE " + seller + " CONNECTION LIMIT 17"), "");
  runHost("--listen 127.0.0.1:0 --db '" + asSeller + "' 2>&1 & sleep 1; kill $!; wait", &out);
  EXPECT_NE(out.find("serving"), std::string::npos) << "17 are enough: " << out;
}

}  // namespace

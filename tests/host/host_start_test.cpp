// nebhost's start as a program: a start that fails leaves no database file,
// and the reports read the store the host wrote.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <cstdio>
#include <string>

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

}  // namespace

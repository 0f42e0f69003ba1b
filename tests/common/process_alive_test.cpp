#include "common/process_alive.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace common {
namespace {

TEST(ProcessAlive, ARunningProcessIsAliveAndAReapedOneIsNot) {
  EXPECT_TRUE(processAlive(::getpid()));
  EXPECT_TRUE(processAlive(::getppid()));
  EXPECT_TRUE(processAlive(1)) << "init, another user's process when the test is not root";
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_FALSE(processAlive(child));
}

TEST(ProcessAlive, APidOfNoProcessNamesNone) {
  // kill() would take 0 for our process group and -1 for every process.
  for (pid_t pid : {0, -1, -2}) EXPECT_FALSE(processAlive(pid)) << pid;
}

}  // namespace
}  // namespace common

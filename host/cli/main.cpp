#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/cli.h"
#include "cli/run_host.h"

int main(int argc, char** argv) {
  // Each line has a thread of its own, and glibc gives threads up to eight malloc arenas
  // per CPU. Memory freed in one arena stays with it, so a host that has served many
  // callers on many threads grew all day (a third more after a minute at 64 callers) where
  // a few shared arenas stay flat. MALLOC_ARENA_MAX, when set, still decides.
  if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, 4);
  nebhost::HostOptions options;
  const int status = nebhost::parseCommandLine(argc, argv, options, std::cout, std::cerr);
  if (status >= 0) return status;
  return nebhost::runHost(options, std::cout, stderr);
}

#include <cstdio>
#include <iostream>

#include "cli.h"
#include "run_host.h"

int main(int argc, char** argv) {
  nebhost::HostOptions options;
  const int status = nebhost::parseCommandLine(argc, argv, options, std::cout, std::cerr);
  if (status >= 0) return status;
  return nebhost::runHost(options, std::cout, stderr);
}

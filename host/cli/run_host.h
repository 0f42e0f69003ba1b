#pragma once
// nebhost after its command line: print the orders, or serve the line.

#include <cstdio>
#include <iosfwd>

#include "cli/cli.h"

namespace nebhost {

int runHost(const HostOptions& options, std::ostream& out, std::FILE* log);

}  // namespace nebhost

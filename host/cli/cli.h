#pragma once
// nebhost's command line.

#include <iosfwd>
#include <string>
#include <vector>

#include "protocol/modem.h"
#include "protocol/seller.h"
#include "store/order_store.h"

namespace nebhost {

struct HostOptions {
  std::vector<std::string> ptys;     // each one line
  std::vector<std::string> devices;  // each one line
  std::string listen;
  std::string listenTls;
  std::string certFile;
  std::string keyFile;
  std::string http;  // the inbox's [HOST:]PORT; empty: no inbox
  std::string httpTokenFile;
  std::string db = "nebhost.db";
  std::string logPath;  // empty: standard error
  bool list = false;
  bool json = false;
  bool csv = false;
  std::string backupPath;  // --backup: copy the store there and exit
  OrderFilter filter;      // for --list, --json and --csv
  bool trace = false;
  int baud = 0;
  int callTimeoutSeconds = 60;
  int idleTimeoutSeconds = 60;
  int dialTimeoutSeconds = 60;
  int maxCallSeconds = 600;
  int lines = 4;
  int peerConnections = 0;  // 0: half of `lines`, at least 1
  long long maxCallBytes = 256 * 1024;
  int maxCallRecords = 1000;
  long long maxTraceBytes = 4 << 20;
  DialAnswer answer;
  SellerOptions seller;
};

// -1 when the host should go on with `options`; otherwise the exit status
// (0 after --help or --version, 2 after a usage error, with the message written to `err`).
int parseCommandLine(int argc, const char* const* argv, HostOptions& options, std::ostream& out, std::ostream& err);

}  // namespace nebhost

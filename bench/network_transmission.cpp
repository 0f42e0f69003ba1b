// What a network port costs against a serial line: the real nebhost serving
// a pseudo-terminal (--pty) and TLS on loopback (--listen-tls, with a CA and
// certificate made for the run), and the program's own driver and
// transmission in this process. For each: the time and CPU of opening the
// port (for tls:// the TCP connection, the handshake and the certificate
// check, so the difference is the handshake's cost per call), then one whole
// transmission of a full order, its wall time and the CPU of the program's
// thread, and the host's CPU for everything it served.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/host/host_child.h"
#include "env_guard.h"
#include "fake_terminal.h"
#include "order/order_record.h"
#include "platform/port/serial_device.h"
#include "platform/terminal/terminal.h"
#include "program_state.h"
#include "sample_order.h"
#include "serial/com_driver.h"
#include "transmit/transmit_sequence.h"
#include "transmit/transmit_state.h"

namespace {

constexpr int kOpens = 40;

double nowSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The largest sample order, at 2400 bit/s.
void fullOrder() {
  fillLargestOrder(order);
  order.setup.baudChoice = 3;
}

// Ends the run when a host did not start, with what its log says.
void startedOrExit(bool started, hosttest::HostChild& host) {
  if (started) return;
  std::fprintf(stderr, "nebhost did not start: %s\n", host.log().c_str());
  host.stop();
  std::exit(2);
}

struct Figures {
  double openMedianMs = 0, openMeanMs = 0, openCpuMs = 0;
  double wall = 0, threadCpu = 0, hostCpu = 0;
  bool acknowledged = false;
};

// The figures of a host that serves `port` (NEB_COM1 for it); the host is
// stopped at the end, for its CPU time.
Figures measure(hosttest::HostChild& host, const std::string& port) {
  Figures f;
  const EnvGuard com1("NEB_COM1", port);
  std::vector<double> opens;
  double cpu = 0;
  for (int i = 0; i < kOpens; ++i) {
    resetComDriver();
    const double c0 = threadCpuSeconds();
    const double t0 = nowSeconds();
    if (comOpen(1, 2400, 0, 8, 1) != comm::NoError) {
      std::fprintf(stderr, "comOpen %s: %s\n", port.c_str(), serialDevice().openFailure().c_str());
      std::exit(2);
    }
    opens.push_back((nowSeconds() - t0) * 1000.0);
    cpu += threadCpuSeconds() - c0;
    comClose();
    // The host takes the next call once it has seen this one end.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::sort(opens.begin(), opens.end());
  f.openMedianMs = opens[opens.size() / 2];
  for (double ms : opens) f.openMeanMs += ms / kOpens;
  f.openCpuMs = cpu * 1000.0 / kOpens;

  // Picks "Transmit Order to NEB", then Enter for every alert; timed waits
  // pass without a key.
  FakeTerminal term;
  term.promptsOnly = true;
  term.keys = {key::Down};
  term.repeatAnswer = key::Enter;
  setTerminal(&term);
  resetProgramState();
  fullOrder();
  // The sequence's pauses run to whole seconds of the time of day: both runs
  // start just after a second begins. A later pause can still end a second
  // sooner or later with where in its second it began, so the wall times of
  // the two runs differ by whole seconds for reasons of their own; what TLS
  // costs is the time and CPU of opening the port, and the CPU.
  const auto now = std::chrono::system_clock::now();
  std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::milliseconds(20));
  const double c0 = threadCpuSeconds();
  const double t0 = nowSeconds();
  runTransmit();
  f.wall = nowSeconds() - t0;
  f.threadCpu = threadCpuSeconds() - c0;
  f.acknowledged = order.ackNumber.view().substr(0, 3) == "NEB" && order.transmitSeq == 1;
  setTerminal(nullptr);
  resetComDriver();
  host.stop();
  f.hostCpu = host.cpuSeconds();
  return f;
}

void print(const char* label, const Figures& f) {
  std::printf("%s: %s\n", label, f.acknowledged ? "acknowledged" : "FAILED");
  std::printf("  opening the port (%d opens): median %.3f ms, mean %.3f ms, program CPU %.3f ms each\n", kOpens,
              f.openMedianMs, f.openMeanMs, f.openCpuMs);
  std::printf("  whole transmission: wall %.3f s, program thread CPU %.4f s; host CPU for all of it %.4f s\n", f.wall,
              f.threadCpu, f.hostCpu);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/neb-bench-net.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 2;
  const std::string dir = pattern;
  const std::string certs = "bash '" NEB_SOURCE_DIR "/tests/support/test_certs.sh' '" + dir + "'";
  if (std::system(certs.c_str()) != 0) return 2;
  const EnvGuard ca("NEB_TLS_CA", dir + "/ca.pem");
  // The pty's lock files beside it: LCK..com1, the link's name, is any other com1's as well.
  const EnvGuard lockDir("NEB_LOCK_DIR", dir);
  const EnvGuard pace("NEB_NET_PACE", std::nullopt);

  hosttest::HostChild pty({"--pty", dir + "/com1", "--db", dir + "/pty.db"}, dir + "/pty.log");
  startedOrExit(pty.logSays("serving pty:"), pty);
  const Figures onPty = measure(pty, dir + "/com1");
  hosttest::HostChild tls({"--listen-tls", "127.0.0.1:0", "--cert", dir + "/localhost.pem", "--key",
                           dir + "/localhost.key", "--db", dir + "/tls.db"},
                          dir + "/tls.log", "serving tls:127.0.0.1:");
  startedOrExit(tls.port() != 0, tls);
  const Figures onTls = measure(tls, "tls://localhost:" + std::to_string(tls.port()));

  print("pty (nebhost --pty)", onPty);
  print("tls:// on loopback (nebhost --listen-tls)", onTls);
  std::printf(
      "TLS cost per call: %+.3f ms to open (median), %+.3f ms program CPU to open; whole transmission "
      "%+.4f s program CPU, %+.4f s host CPU (wall %+.3f s: the pauses end on whole seconds)\n",
      onTls.openMedianMs - onPty.openMedianMs, onTls.openCpuMs - onPty.openCpuMs, onTls.threadCpu - onPty.threadCpu,
      onTls.hostCpu - onPty.hostCpu, onTls.wall - onPty.wall);
  std::filesystem::remove_all(dir);
  return onPty.acknowledged && onTls.acknowledged ? 0 : 1;
}

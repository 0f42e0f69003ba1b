// How often the real program wakes while it waits for nothing but the
// user or the line: idle at the menu, and in the 45 s wait for the answer
// to the dial (step 4, nebhost --answer silent on a pty as the modem), where
// it waits on the line and the keyboard together. A wake-up is a context
// switch of its process: each return from a wait that blocked. Both windows
// are measured in the same run; the wait for the answer may not wake more
// than the menu does.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "order/order_file.h"
#include "order/order_record.h"
#include "pty_harness.h"
#include "sample_order.h"

namespace {

const std::string kProgram = NEB_BINARY_DIR "/neb";
const std::string kHost = NEB_BINARY_DIR "/nebhost";
constexpr int kWindowMs = 5000;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The context switches of every thread of pid so far, voluntary and not.
long contextSwitches(pid_t pid) {
  long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::istringstream status(readFile(task.path().string() + "/status"));
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
        total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
  }
  return total;
}

// The wake-ups of the program in a window of kWindowMs in which nothing
// reaches it. What it draws is read off meanwhile (it draws nothing while
// it only waits).
long wakeUpsInWindow(PtyProgram& p) {
  const long before = contextSwitches(p.pid());
  p.readUntilQuiet(kWindowMs, kWindowMs);
  return contextSwitches(p.pid()) - before;
}

struct Host {
  pid_t pid = -1;
  std::string log;
};

// nebhost as a modem that never answers a dial, on the pty dir/com1.
Host startSilentHost(const std::string& dir) {
  Host h;
  h.log = dir + "/nebhost.log";
  h.pid = ::fork();
  if (h.pid == 0) {
    std::FILE* f = std::fopen(h.log.c_str(), "w");
    if (f != nullptr) ::dup2(fileno(f), 2);
    const std::string com1 = dir + "/com1", db = dir + "/orders.db";
    ::execl(kHost.c_str(), kHost.c_str(), "--pty", com1.c_str(), "--db", db.c_str(), "--answer", "silent",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 200 && !std::filesystem::exists(dir + "/com1"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return h;
}

void stopHost(const Host& h) {
  ::kill(h.pid, SIGTERM);
  int status = 0;
  ::waitpid(h.pid, &status, 0);
}

// A complete order in dir/neb20.cnf, so that Transmit goes on to dial.
bool writeOrder(const std::string& dir) {
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  fillCompleteOrder(order);
  writeOrderFile();
  std::filesystem::current_path(here);
  return std::filesystem::exists(dir + "/neb20.cnf");
}

bool titleDrawn(const std::string& out) { return out.find("E N T R Y") != std::string::npos; }

}  // namespace

int main() {
  char tmpl[] = "/tmp/neb-bench-wake-XXXXXX";
  if (mkdtemp(tmpl) == nullptr || access(kProgram.c_str(), X_OK) != 0 || access(kHost.c_str(), X_OK) != 0) {
    std::printf("neb and nebhost must be built\n");
    return 1;
  }
  const std::string dir = tmpl;
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{dir};
  if (!writeOrder(dir)) {
    std::printf("cannot write the order file in %s\n", dir.c_str());
    return 1;
  }
  const Host host = startSilentHost(dir);
  int status = 0;
  {
    PtyProgram p({kProgram}, dir, {"NEB_COM1=" + dir + "/com1"});
    if (!titleDrawn(p.readUntilQuiet(300, 3000, titleDrawn))) {
      std::printf("the program drew no title screen; nothing to measure\n");
      stopHost(host);
      return 1;
    }
    const long atMenu = wakeUpsInWindow(p);

    // Transmit (End, Left to it, Enter), "Transmit Order to NEB" (Down, Enter).
    for (const char* k : {"\033OF", "\033OD", "\r", "\033OB", "\r"}) {
      p.type(k);
      p.readUntilQuiet(100, 1000);
    }
    // Step 4 begins once the modem has had the dial.
    bool dialled = false;
    for (int i = 0; i < 200 && !dialled; ++i) {
      p.readUntilQuiet(50, 50);
      dialled = readFile(host.log).find("answered silent") != std::string::npos;
    }
    if (!dialled) {
      std::printf("the program did not dial; the host's log:\n%s\n", readFile(host.log).c_str());
      stopHost(host);
      return 1;
    }
    p.readUntilQuiet(300, 1000);  // the step's marker drawn
    const long inWait = wakeUpsInWindow(p);

    const double seconds = kWindowMs / 1000.0;
    std::printf("%-52s %5ld in %.0f s = %5.1f a second\n", "wake-ups idle at the menu", atMenu, seconds,
                static_cast<double>(atMenu) / seconds);
    const bool met = inWait <= atMenu;
    std::printf("%-52s %5ld in %.0f s = %5.1f a second  (target <= the menu's %ld)%s\n",
                "wake-ups in the wait for the answer to the dial", inWait, seconds,
                static_cast<double>(inWait) / seconds, atMenu, met ? "" : "  MISSED");
    status = met ? 0 : 1;
    p.type("\033");  // Esc: the call is cancelled, and the program ends with stop()
    p.readUntilQuiet(300, 2000);
  }
  stopHost(host);
  return status;
}

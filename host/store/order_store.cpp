#include "store/order_store.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "common/process_alive.h"
#include "store/pg_order_store.h"
#include "store/sqlite_order_store.h"

namespace nebhost {

namespace {

// What /proc/<pid>/stat tells of a process: its state (field 3) and its start time in
// clock ticks since boot (field 22); both empty when the process is unknown.
struct ProcessStat {
  std::string state, start;
};

ProcessStat processStat(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return {};
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  ProcessStat p;
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3) p.state = field;
    if (i == 22) p.start = field;
  }
  if (p.start.empty()) return {};
  return p;
}

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace

common::Result<std::vector<StoredOrder>> OrderStore::orders() {
  std::vector<StoredOrder> all;
  if (auto read = forEachOrder({}, [&](const StoredOrder& o) { all.push_back(o); }); !read) return read.failed();
  return all;
}

bool isConnectionString(std::string_view db) {
  if (db.rfind('/', 0) == 0 || db.rfind("./", 0) == 0 || db.rfind("../", 0) == 0) return false;
  return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0 || db.find('=') != std::string_view::npos;
}

namespace {

template <class Store>
common::Result<std::unique_ptr<OrderStore>> asOrderStore(common::Result<std::unique_ptr<Store>> opened) {
  if (!opened) return opened.failed();
  return std::unique_ptr<OrderStore>(std::move(*opened));
}

}  // namespace

common::Result<std::unique_ptr<OrderStore>> openOrderStore(const std::string& db, bool readOnly) {
  if (isConnectionString(db)) return asOrderStore(PgOrderStore::open(db, readOnly));
  return asOrderStore(SqliteOrderStore::open(db, readOnly));
}

std::string ackNumberFor(std::int64_t orderId) {
  char text[32];
  std::snprintf(text, sizeof text, "NEB%09lld", static_cast<long long>(orderId));
  return text;
}

std::string utcTimestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
  return text;
}

std::string shiftTimestamp(const std::string& t, std::int64_t seconds) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &ms) < 6)
    return t;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t shifted = ::timegm(&tm) + static_cast<std::time_t>(seconds);
  std::tm out{};
  gmtime_r(&shifted, &out);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", out.tm_year + 1900, out.tm_mon + 1,
                out.tm_mday, out.tm_hour, out.tm_min, out.tm_sec, ms);
  return text;
}

std::string orderFingerprint(const ReceivedOrder& o) {
  // FNV-1a over the fields, each ended by a byte that no field holds.
  std::uint64_t h = 14695981039346656037ull;
  auto add = [&](std::string_view s) {
    for (char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
    h ^= 0x1F;
    h *= 1099511628211ull;
  };
  add(o.account);
  for (const auto& line : o.soldTo) add(line);
  for (const auto& line : o.shipTo) add(line);
  for (const auto& l : o.lines) {
    add(std::to_string(l.lineNo));
    add(l.isbn);
    add(l.title);
    add(std::to_string(l.qty));
  }
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string processInstance() { return processInstance(static_cast<long>(::getpid())); }

std::string processInstance(long pid) { return hostName() + "/" + std::to_string(pid) + "/" + processStat(pid).start; }

bool instanceIsGone(const std::string& instance) {
  const auto a = instance.find('/'), b = instance.rfind('/');
  if (a == std::string::npos || a == b || instance.substr(0, a) != hostName()) return false;
  long pid = 0;
  try {
    pid = std::stol(instance.substr(a + 1, b - a - 1));
  } catch (const std::exception&) {
    return false;
  }
  if (pid <= 0) return false;
  if (!common::processAlive(static_cast<pid_t>(pid))) return true;
  // The pid is in use: by the same process only if it started at the same time. A host
  // killed a moment ago stays a zombie until its parent has seen it end: it is gone too.
  const ProcessStat p = processStat(pid);
  if (p.start.empty()) return false;
  return p.start != instance.substr(b + 1) || p.state == "Z" || p.state == "X";
}

}  // namespace nebhost

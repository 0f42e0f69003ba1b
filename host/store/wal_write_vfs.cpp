// The VFS that writes a commit's log frames at once, in divisions:
//   Files           the shim over the base VFS, its files, the database files open
//   Holding back    a commit's frames kept until its commit frame, then written in one go (shimWrite)
//   Closing         a file closed and let go by its peer (shimClose)
//   After settling  the calls passed on once what waits is written: locks, sync, the log index
//   Methods         the file methods for the base's version of them
//   The VFS         a database file and its log opened wrapped; every other call the base's
//   Registering     the VFS made once under its name over the default one

#include "store/wal_write_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace nebhost {

namespace {

// Files: the shim over the base VFS, its files, the database files open.

constexpr int frameHeaderBytes = 24;          // a log frame's header, before its page
constexpr sqlite3_int64 logHeaderBytes = 32;  // the log's own header, before the first frame
// The unix VFS writes at most 128 KiB less a byte at once; a larger commit
// is written in pieces up to that.
constexpr std::size_t mostWaiting = 0x1ffff;

struct Shim {
  sqlite3_vfs vfs{};
  sqlite3_vfs* base = nullptr;
  std::string name;
};

sqlite3_vfs* baseOf(sqlite3_vfs* vfs) { return static_cast<Shim*>(vfs->pAppData)->base; }

// A database file or its log, the base VFS's file after it in the same memory.
struct File {
  sqlite3_file file{};  // first: SQLite sees this
  sqlite3_file* real = nullptr;
  bool log = false;
  File* peer = nullptr;                // the log of this database file, or the database file of this log
  const char* databaseName = nullptr;  // a database file's name as SQLite passed it
  // The log's writes not yet made: one run of bytes from `waitingAt`.
  std::vector<unsigned char> waiting;
  sqlite3_int64 waitingAt = 0;
  sqlite3_int64 commitPageAt = -1;  // where the page of the commit frame last written goes
};

constexpr std::size_t fileBytes = (sizeof(File) + 15) & ~std::size_t{15};

File* asFile(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

// The database files open through a shim, by which a log finds its own.
std::mutex& openFilesMutex() {
  static std::mutex m;
  return m;
}
std::vector<File*>& openDatabaseFiles() {
  static std::vector<File*> files;
  return files;
}

// Holding back: a commit's frames kept until its commit frame, then written in one go (shimWrite).

// Writes what the log holds back; the bytes are gone either way, so that a
// failed write is never made later over frames written since.
int writeWaiting(File* log) {
  if (log->waiting.empty()) return SQLITE_OK;
  const int rc = log->real->pMethods->xWrite(log->real, log->waiting.data(), static_cast<int>(log->waiting.size()),
                                             log->waitingAt);
  log->waiting.clear();
  return rc;
}

// Before any call but a write to the log: the log's waiting bytes go first.
int settle(sqlite3_file* f) {
  File* file = asFile(f);
  File* log = file->log ? file : file->peer;
  return log ? writeWaiting(log) : SQLITE_OK;
}

std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

int shimWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  File* file = asFile(f);
  if (!file->log || !file->peer) {
    const int rc = settle(f);
    return rc != SQLITE_OK ? rc : file->real->pMethods->xWrite(file->real, data, amount, offset);
  }
  const auto amountBytes = static_cast<std::size_t>(amount);
  const auto* bytes = static_cast<const unsigned char*>(data);
  const bool follows =
      !file->waiting.empty() && offset == file->waitingAt + static_cast<sqlite3_int64>(file->waiting.size());
  // A frame's header holds the database's size after the commit in a commit
  // frame, 0 in any other; the commit frame's page follows it.
  const bool commitHeader = amount == frameHeaderBytes && offset >= logHeaderBytes && bigEndian32(bytes + 4) != 0;
  const bool endsCommit = offset == file->commitPageAt;
  file->commitPageAt = commitHeader ? offset + frameHeaderBytes : -1;
  if (!file->waiting.empty() && (!follows || file->waiting.size() + amountBytes > mostWaiting)) {
    if (const int rc = writeWaiting(file); rc != SQLITE_OK) return rc;
  }
  // Only frames of one commit wait, behind which its commit frame ends them: a
  // commit frame that follows nothing (a commit of one frame, or a header
  // written again over an older frame at the commit) is written at once, so
  // that nothing of a commit waits once SQLite has written it.
  if (file->waiting.empty() && (commitHeader || endsCommit))
    return file->real->pMethods->xWrite(file->real, data, amount, offset);
  if (file->waiting.empty()) file->waitingAt = offset;
  file->waiting.insert(file->waiting.end(), bytes, bytes + amountBytes);
  return endsCommit ? writeWaiting(file) : SQLITE_OK;
}

// Closing: a file closed and let go by its peer (shimClose).

// Unlinks a closing file from its peer.
void forget(File* file) {
  std::lock_guard lock(openFilesMutex());
  if (file->peer) file->peer->peer = nullptr;
  file->peer = nullptr;
  auto& files = openDatabaseFiles();
  files.erase(std::remove(files.begin(), files.end(), file), files.end());
}

int shimClose(sqlite3_file* f) {
  File* file = asFile(f);
  const int settled = settle(f);
  forget(file);
  const int rc = file->real->pMethods ? file->real->pMethods->xClose(file->real) : SQLITE_OK;
  file->~File();
  return settled != SQLITE_OK ? settled : rc;
}

// After settling: the calls passed on once what waits is written: locks, sync, the log index.

// A call that passes on to the base file once the log's waiting bytes are written.
template <auto method>
struct AfterSettling;
template <typename... Args, int (*sqlite3_io_methods::*method)(sqlite3_file*, Args...)>
struct AfterSettling<method> {
  static int call(sqlite3_file* f, Args... args) {
    const int rc = settle(f);
    sqlite3_file* real = asFile(f)->real;
    return rc != SQLITE_OK ? rc : (real->pMethods->*method)(real, args...);
  }
};
template <auto method>
constexpr auto settled = AfterSettling<method>::call;

int shimUnlock(sqlite3_file* f, int level) {
  settle(f);  // an unlock happens whatever
  sqlite3_file* real = asFile(f)->real;
  return real->pMethods->xUnlock(real, level);
}
int shimSectorSize(sqlite3_file* f) {
  sqlite3_file* real = asFile(f)->real;
  return real->pMethods->xSectorSize(real);
}
int shimDeviceCharacteristics(sqlite3_file* f) {
  sqlite3_file* real = asFile(f)->real;
  return real->pMethods->xDeviceCharacteristics(real);
}
// The log index's locks and barrier: no other connection learns of a frame
// before it is in the file.
int shmLock(sqlite3_file* f, int offset, int n, int flags) {
  const int rc = settle(f);
  sqlite3_file* real = asFile(f)->real;
  if (rc != SQLITE_OK && (flags & SQLITE_SHM_LOCK)) return rc;
  return real->pMethods->xShmLock(real, offset, n, flags);
}
void shmBarrier(sqlite3_file* f) {
  settle(f);
  sqlite3_file* real = asFile(f)->real;
  real->pMethods->xShmBarrier(real);
}
int shmUnmap(sqlite3_file* f, int deleteFlag) {
  settle(f);
  sqlite3_file* real = asFile(f)->real;
  return real->pMethods->xShmUnmap(real, deleteFlag);
}

// Methods: the file methods for the base's version of them.

// The methods of a file whose base has methods of `version`.
sqlite3_io_methods methodsOf(int version) {
  using M = sqlite3_io_methods;
  M m{};
  m.iVersion = version;
  m.xClose = shimClose;
  m.xRead = settled<&M::xRead>;
  m.xWrite = shimWrite;
  m.xTruncate = settled<&M::xTruncate>;
  m.xSync = settled<&M::xSync>;
  m.xFileSize = settled<&M::xFileSize>;
  m.xLock = settled<&M::xLock>;
  m.xUnlock = shimUnlock;
  m.xCheckReservedLock = settled<&M::xCheckReservedLock>;
  m.xFileControl = settled<&M::xFileControl>;
  m.xSectorSize = shimSectorSize;
  m.xDeviceCharacteristics = shimDeviceCharacteristics;
  if (version >= 2) {
    m.xShmMap = settled<&M::xShmMap>;
    m.xShmLock = shmLock;
    m.xShmBarrier = shmBarrier;
    m.xShmUnmap = shmUnmap;
  }
  if (version >= 3) {
    m.xFetch = settled<&M::xFetch>;
    m.xUnfetch = settled<&M::xUnfetch>;
  }
  return m;
}

const sqlite3_io_methods* methodsFor(const sqlite3_io_methods* base) {
  static const sqlite3_io_methods all[] = {methodsOf(1), methodsOf(2), methodsOf(3)};
  const int version = std::clamp(base->iVersion, 1, 3);
  if (version >= 2 && !base->xShmMap) return &all[0];
  return &all[version - 1];
}

// The VFS: a database file and its log opened wrapped; every other call the base's.

// A database file and a log are wrapped; every other file is the base VFS's
// own, opened in place.
int shimOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* out, int flags, int* outFlags) {
  sqlite3_vfs* base = baseOf(vfs);
  const bool database = (flags & SQLITE_OPEN_MAIN_DB) != 0 && name;
  const bool log = (flags & SQLITE_OPEN_WAL) != 0 && name;
  if (!database && !log) return base->xOpen(base, name, out, flags, outFlags);
  auto* file = new (out) File();
  file->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(out) + fileBytes);
  file->real->pMethods = nullptr;
  file->log = log;
  const int rc = base->xOpen(base, name, file->real, flags, outFlags);
  if (!file->real->pMethods) {
    file->~File();
    out->pMethods = nullptr;
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  file->file.pMethods = methodsFor(file->real->pMethods);
  if (rc != SQLITE_OK) return rc;  // SQLite closes it
  std::lock_guard lock(openFilesMutex());
  auto& files = openDatabaseFiles();
  if (database) {
    file->databaseName = name;
    files.push_back(file);
  } else {
    // A log's name is kept in its database file's name, in the memory that
    // SQLite passed to that file's open: the log of this connection's file.
    const char* databaseName = sqlite3_filename_database(name);
    for (File* candidate : files) {
      if (candidate->databaseName == databaseName && !candidate->peer) {
        candidate->peer = file;
        file->peer = candidate;
        break;
      }
    }
  }
  return SQLITE_OK;
}

int shimDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return baseOf(vfs)->xDelete(baseOf(vfs), name, syncDir);
}
int shimAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return baseOf(vfs)->xAccess(baseOf(vfs), name, flags, out);
}
int shimFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
  return baseOf(vfs)->xFullPathname(baseOf(vfs), name, n, out);
}
void* shimDlOpen(sqlite3_vfs* vfs, const char* name) { return baseOf(vfs)->xDlOpen(baseOf(vfs), name); }
void shimDlError(sqlite3_vfs* vfs, int n, char* out) { baseOf(vfs)->xDlError(baseOf(vfs), n, out); }
void (*shimDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return baseOf(vfs)->xDlSym(baseOf(vfs), handle, symbol);
}
void shimDlClose(sqlite3_vfs* vfs, void* handle) { baseOf(vfs)->xDlClose(baseOf(vfs), handle); }
int shimRandomness(sqlite3_vfs* vfs, int n, char* out) { return baseOf(vfs)->xRandomness(baseOf(vfs), n, out); }
int shimSleep(sqlite3_vfs* vfs, int us) { return baseOf(vfs)->xSleep(baseOf(vfs), us); }
int shimCurrentTime(sqlite3_vfs* vfs, double* out) { return baseOf(vfs)->xCurrentTime(baseOf(vfs), out); }
int shimGetLastError(sqlite3_vfs* vfs, int n, char* out) {
  return baseOf(vfs)->xGetLastError ? baseOf(vfs)->xGetLastError(baseOf(vfs), n, out) : 0;
}
int shimCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  return baseOf(vfs)->xCurrentTimeInt64(baseOf(vfs), out);
}
int shimSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
  return baseOf(vfs)->xSetSystemCall(baseOf(vfs), name, call);
}
sqlite3_syscall_ptr shimGetSystemCall(sqlite3_vfs* vfs, const char* name) {
  return baseOf(vfs)->xGetSystemCall(baseOf(vfs), name);
}
const char* shimNextSystemCall(sqlite3_vfs* vfs, const char* name) {
  return baseOf(vfs)->xNextSystemCall(baseOf(vfs), name);
}

}  // namespace

// Registering: the VFS made once under its name over the default one.

const char* registerWalWriteVfs(const char* name, const char* base) {
  static std::mutex registering;
  std::lock_guard lock(registering);
  if (sqlite3_initialize() != SQLITE_OK) return nullptr;
  if (sqlite3_vfs* known = sqlite3_vfs_find(name)) return known->zName;
  sqlite3_vfs* under = sqlite3_vfs_find(base);
  if (!under) return nullptr;
  auto* shim = new Shim();  // registered for the life of the process
  shim->base = under;
  shim->name = name;
  sqlite3_vfs& v = shim->vfs;
  v.iVersion = std::min(under->iVersion, 3);
  v.szOsFile = static_cast<int>(fileBytes) + under->szOsFile;
  v.mxPathname = under->mxPathname;
  v.zName = shim->name.c_str();
  v.pAppData = shim;
  v.xOpen = shimOpen;
  v.xDelete = shimDelete;
  v.xAccess = shimAccess;
  v.xFullPathname = shimFullPathname;
  v.xDlOpen = under->xDlOpen ? shimDlOpen : nullptr;
  v.xDlError = under->xDlError ? shimDlError : nullptr;
  v.xDlSym = under->xDlSym ? shimDlSym : nullptr;
  v.xDlClose = under->xDlClose ? shimDlClose : nullptr;
  v.xRandomness = shimRandomness;
  v.xSleep = shimSleep;
  v.xCurrentTime = shimCurrentTime;
  v.xGetLastError = shimGetLastError;
  if (v.iVersion >= 2) v.xCurrentTimeInt64 = under->xCurrentTimeInt64 ? shimCurrentTimeInt64 : nullptr;
  if (v.iVersion >= 3) {
    v.xSetSystemCall = under->xSetSystemCall ? shimSetSystemCall : nullptr;
    v.xGetSystemCall = under->xGetSystemCall ? shimGetSystemCall : nullptr;
    v.xNextSystemCall = under->xNextSystemCall ? shimNextSystemCall : nullptr;
  }
  if (sqlite3_vfs_register(&v, 0) != SQLITE_OK) {
    delete shim;
    return nullptr;
  }
  return v.zName;
}

const char* walWriteVfs() {
  static const char* const name = registerWalWriteVfs("neb-wal-write", nullptr);
  return name;
}

}  // namespace nebhost

#pragma once
// A SQLite VFS over another that writes the frames of one commit to the
// write-ahead log with one write in place of two for each page (a frame's
// header, then its page). The frames wait in memory only while SQLite is
// writing them: any other call on the log or on its database's file (a read,
// a sync, the size, a lock, the log index's barrier or locks, a close) and the
// commit frame itself first write what waits, so that neither this connection
// nor any other, in this process or another, can see the log index name a
// frame that is not in the file. Every other file is the base VFS's own.

namespace nebhost {

// The name of such a VFS over SQLite's default one, registered on the first
// call (never as the default); nullptr if SQLite could not register it.
const char* walWriteVfs();

// Registers one named `name` over the VFS named `base` (the default for
// nullptr) unless one of that name exists. Its name, or nullptr.
const char* registerWalWriteVfs(const char* name, const char* base);

}  // namespace nebhost

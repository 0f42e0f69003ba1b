#pragma once
// A copy of a live SQLite order store: nebhost --backup.

#include <cstdint>
#include <string>

#include "common/result.h"

namespace nebhost {

// Copies the SQLite store `db` into the new file `target` (mode 0600), as it stood
// at one moment, while hosts go on taking orders into it: SQLite's online backup
// copies every page in one read transaction, which writers in WAL mode do not
// wait for. The copy is written beside `target`, synced, and only then given its
// name; an existing `target` is left alone and refused. Returns the orders in the
// copy (a PostgreSQL store is refused: it is copied with pg_dump).
common::Result<std::int64_t> backupOrderStore(const std::string& db, const std::string& target);

}  // namespace nebhost

#pragma once
// The SQLite store's tables: the schema a new file gets, its version (PRAGMA
// user_version), and the steps that bring a file of an older version up to it.

#include <span>

namespace nebhost {

// The schema version this host writes. 0 is the first schema, without repeat
// marks or call owners; 1 is without the indexes of the report filters. An older
// file is migrated on open.
constexpr int sqliteSchemaVersion = 2;

// The current schema, for a new file; it sets the version.
extern const char* const sqliteSchema;

// One step of the migration: `sql` takes a file of version `from` to from + 1 (and
// sets that version). After a step that `addsFingerprints`, the orders already
// there need their fingerprints, which only the store can compute.
struct SqliteMigration {
  int from;
  const char* sql;
  bool addsFingerprints;
};

// The steps in order, one from each version before sqliteSchemaVersion.
std::span<const SqliteMigration> sqliteMigrations();

}  // namespace nebhost

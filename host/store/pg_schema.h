#pragma once
// The PostgreSQL store's tables and their version (table schema_version). One
// script both creates them and brings a database of an older version up to this
// one: every statement leaves what is already there as it is.

namespace nebhost {

// The schema version this host writes; 1 is without the indexes of the report
// filters, which a start adds.
constexpr int pgSchemaVersion = 2;

// The script a host that writes runs at its start, in one transaction; it holds an
// advisory lock so that hosts starting together run it one after the other.
extern const char* const pgSchema;

}  // namespace nebhost

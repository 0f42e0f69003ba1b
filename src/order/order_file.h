#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "order/order_record.h"

// The order file: the whole OrderRecord in 665 bytes of fixed layout, in the
// current directory.
inline constexpr const char* kOrderFileName = "neb20.cnf";
inline constexpr std::size_t kOrderFileSize = 665;

using OrderFileBytes = std::array<std::uint8_t, kOrderFileSize>;

// Makes this process the only program on the order file until it ends (the
// kernel lets go when it dies) and removes what a crash during an earlier save
// left beside the file. False, with a one-line message, when another program
// has it, or when it is a link or a file of another user where others can
// write (see trustOfOrderFile). Where the file system offers no lock the run goes on unguarded.
bool claimOrderFile(std::string& message);

// Fills the global order from the order file, or with the defaults when it
// cannot be opened. A file that cannot be read whole keeps what arrived (the
// rest empty and 0) and shows "Error reading disk file: neb20.cnf".
void readOrderFile();

// Replaces the order file with the global order. The old file stays whole
// unless every byte was written and flushed; a failure shows "Error opening
// disk file: neb20.cnf" (cannot be created, read-only) or "Error writing data
// to file: neb20.cnf". True when the file was replaced.
bool writeOrderFile();

// The file image of a record; bytes without meaning are 0.
OrderFileBytes encodeOrderRecord(const OrderRecord& record);

// The record that a file of these bytes reads into: start-of-run state, then
// each field from what the bytes hold of it. Bytes past the 665th are ignored.
// False when the bytes were fewer than 665.
bool decodeOrderRecord(std::span<const std::uint8_t> bytes, OrderRecord& record);

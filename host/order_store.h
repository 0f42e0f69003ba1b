#pragma once
// Where the host keeps what it receives: the calls, every record of a call,
// and the orders with their acknowledgement numbers. One interface, chosen by
// the form of --db: a file path is SQLite, a postgresql:// URI (or any libpq
// connection string) is PostgreSQL.
//
// Every member may be called from any line's thread at the same time.
// commitOrder returns only once the order is durable; orders committed at the
// same moment on different lines may share one sync.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "order_data.h"

namespace nebhost {

class OrderStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OrderStore {
public:
    virtual ~OrderStore() = default;

    // Each returns false (or nothing) when the store refused the change; nothing is half-written.
    virtual std::optional<std::int64_t> beginCall(std::string_view line, std::string_view dialled) = 0;
    virtual bool endCall(std::int64_t callId, std::string_view outcome) = 0;
    virtual bool logRecord(std::int64_t callId, const ReceivedRecord& record) = 0;
    // Several records at once: all of them or none.
    virtual bool logRecords(std::int64_t callId, const std::vector<ReceivedRecord>& records) = 0;
    // The order, its lines and its acknowledgement number, as one unit. The number is
    // returned only once the commit is durable.
    virtual std::optional<std::string> commitOrder(std::int64_t callId, const ReceivedOrder& order) = 0;
    virtual bool settleOrder(std::string_view ackNumber, bool accepted) = 0;

    virtual std::vector<StoredOrder> orders() const = 0;  // newest first
    virtual std::string lastError() const = 0;
};

// Opens the store named by `db`. Throws OrderStoreError.
std::unique_ptr<OrderStore> openOrderStore(const std::string& db, bool readOnly = false);

}  // namespace nebhost

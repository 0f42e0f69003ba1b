#pragma once
// The host's order log in SQLite (WAL journal): calls, every record received,
// and the orders with their acknowledgement numbers.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "order_data.h"
#include "order_store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nebhost {

using OrderLogError = OrderStoreError;

// The SQLite implementation of the order store.
class OrderLog : public OrderStore {
public:
    // Opens or creates the log; ":memory:" gives a private one. Throws OrderLogError.
    explicit OrderLog(const std::string& path, bool readOnly = false);
    ~OrderLog() override;
    OrderLog(const OrderLog&) = delete;
    OrderLog& operator=(const OrderLog&) = delete;

    // Each returns false (or nothing) when the database refused the change; nothing is half-written.
    std::optional<std::int64_t> beginCall(std::string_view line, std::string_view dialled) override;
    bool endCall(std::int64_t callId, std::string_view outcome) override;
    bool logRecord(std::int64_t callId, const ReceivedRecord& record) override;
    // Several records in one transaction: all of them or none.
    bool logRecords(std::int64_t callId, const std::vector<ReceivedRecord>& records) override;
    // One transaction: the order, its lines and its acknowledgement number ("NEB" and the
    // order's id in nine digits). The number is returned only once the commit is durable.
    std::optional<std::string> commitOrder(std::int64_t callId, const ReceivedOrder& order) override;
    bool settleOrder(std::string_view ackNumber, bool accepted) override;

    std::vector<StoredOrder> orders() const override;  // newest first
    std::string lastError() const override { return lastError_; }
    sqlite3* handle() const { return db_; }

private:
    void close();
    bool exec(const char* sql);
    sqlite3_stmt* prepare(const char* sql) const;
    bool fail(const char* what);

    sqlite3* db_ = nullptr;
    std::string lastError_;
    sqlite3_stmt* insertCall_ = nullptr;
    sqlite3_stmt* endCall_ = nullptr;
    sqlite3_stmt* insertRecord_ = nullptr;
    sqlite3_stmt* insertOrder_ = nullptr;
    sqlite3_stmt* setAck_ = nullptr;
    sqlite3_stmt* insertLine_ = nullptr;
    sqlite3_stmt* settle_ = nullptr;
};

// The acknowledgement number of the order with this id: "NEB000000042".
std::string ackNumberFor(std::int64_t orderId);

}  // namespace nebhost

#include "order_log.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db_query.h"
#include "order_report.h"

namespace nebhost {
namespace {

using hosttest::queryInt;

ReceivedOrder sample(int seq) {
    ReceivedOrder o;
    o.account = "5551234567";
    o.transmitSeq = seq;
    o.soldTo = {"Ada \"Countess\" Lovelace", "12 St James's Square", "", "London", "555-123-4567"};
    o.shipTo = o.soldTo;
    o.shipVia = "1: United Parcel Service";
    o.payment = "3: C.O.D.";
    o.lines = {{1, "0-201-89683-4", "The Art of Programming", 2}, {4, "1", "Ünïcode", 1}};
    return o;
}

class OrderLogTest : public ::testing::Test {
protected:
    OrderLog log{":memory:"};
    std::int64_t call = log.beginCall("test", "T1").value();
};

TEST_F(OrderLogTest, AckNumbersAreUniqueAndAtMostTwelveCharacters) {
    EXPECT_EQ(log.commitOrder(call, sample(0)), "NEB000000001");
    EXPECT_EQ(log.commitOrder(call, sample(1)), "NEB000000002");
    EXPECT_EQ(ackNumberFor(999999999).size(), 12u);
    EXPECT_NE(sqlite3_exec(log.handle(), "UPDATE orders SET ack_number = 'NEB000000001' WHERE id = 2", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
}

TEST_F(OrderLogTest, FailedLineRollsBackTheWholeOrder) {
    ReceivedOrder bad = sample(0);
    bad.lines.push_back({9, "x", "y", 1});  // line numbers stop at 5
    EXPECT_FALSE(log.commitOrder(call, bad));
    EXPECT_EQ(queryInt(log.handle(), "SELECT count(*) FROM orders"), 0);
    EXPECT_EQ(queryInt(log.handle(), "SELECT count(*) FROM order_lines"), 0);
    // The rolled-back number was never sent, so the next order may have it.
    EXPECT_EQ(log.commitOrder(call, sample(0)), "NEB000000001");
}

TEST_F(OrderLogTest, OrderForAnUnknownCallIsRefused) {
    EXPECT_FALSE(log.commitOrder(0, sample(0)));
    EXPECT_FALSE(log.commitOrder(call + 1000, sample(0))) << "no such call";
    EXPECT_NE(log.lastError(), "");
    EXPECT_EQ(log.commitOrder(call, sample(0)), "NEB000000001") << "a refused order costs the next one nothing";
}

TEST_F(OrderLogTest, OrdersNewestFirstWithTheirLines) {
    log.commitOrder(call, sample(0));
    log.commitOrder(call, sample(1));
    log.settleOrder("NEB000000001", true);
    log.settleOrder("NEB000000002", false);
    const auto orders = log.orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].ackNumber, "NEB000000002");
    EXPECT_EQ(orders[0].status, "cancelled");
    EXPECT_EQ(orders[1].status, "accepted");
    ASSERT_EQ(orders[1].order.lines.size(), 2u);
    EXPECT_EQ(orders[1].order.lines[1].lineNo, 4);
    EXPECT_EQ(orders[1].order.lines[1].title, "Ünïcode");
    EXPECT_FALSE(orders[1].order.hasCard);
}

TEST(OrderLogOpen, MissingFileForListingIsAnError) {
    EXPECT_THROW(OrderLog("/nonexistent/dir/orders.db", true), OrderLogError);
    EXPECT_THROW(OrderLog("/nonexistent/dir/orders.db"), OrderLogError);
}

TEST_F(OrderLogTest, TableListsNewestFirst) {
    EXPECT_EQ(formatOrders(ReportFormat::Table, {}), "No orders received.\n");
    log.commitOrder(call, sample(5));
    log.commitOrder(call, sample(6));
    const std::string table = formatOrders(ReportFormat::Table, log.orders());
    EXPECT_EQ(table.rfind("Ack number", 0), 0u);
    const auto second = table.find("NEB000000002"), first = table.find("NEB000000001");
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(second, first);
    EXPECT_NE(table.find("5551234567  sent       3    Ada \"Countess\" Lovel"), std::string::npos) << table;
}

TEST_F(OrderLogTest, JsonCarriesEveryField) {
    EXPECT_EQ(formatOrders(ReportFormat::Json, {}), "[]\n");
    log.commitOrder(call, sample(7));
    const std::string json = formatOrders(ReportFormat::Json, log.orders());
    for (const char* part : {"\"ack_number\": \"NEB000000001\"", "\"status\": \"sent\"", "\"account\": \"5551234567\"",
                             "\"transmit_seq\": 7", "\"name\": \"Ada \\\"Countess\\\" Lovelace\"", "\"card\": null",
                             "\"payment\": {\"code\": 3, \"label\": \"C.O.D.\"}",
                             "\"ship_via\": {\"code\": 1, \"label\": \"United Parcel Service\"}", "\"repeat_of\": null", "{\"line\": 4, \"isbn\": \"1\", \"title\": \"Ünïcode\", \"qty\": 1}"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    }
}

TEST(JsonString, EscapesWhatJsonNeeds) {
    const struct {
        std::string in, out;
    } cases[] = {{"plain", "\"plain\""}, {"a\"b", "\"a\\\"b\""}, {"back\\slash", "\"back\\\\slash\""},
                 {std::string("nul\0x", 5), "\"nul\\u0000x\""}, {"\x1b", "\"\\u001b\""}, {"é", "\"é\""}};
    for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out);
}

}  // namespace
}  // namespace nebhost

// Bytes from the line into nebhost's modem and seller host, with an order log
// in memory. Two escape bytes give the fuzzer reach: 0xFF n lets n x 50 ms
// pass; 0xFE n sends a valid frame of a sample order. Checked after each run:
// nothing crashed, every stored order is whole and numbered, output is bounded.

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../host/db_query.h"
#include "../host/scripted_caller.h"
#include "host_session.h"
#include "order_log.h"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> frames = [] {
        std::vector<std::string> f;
        caller::Order o = caller::sampleOrder();
        for (const auto& r : caller::buildRecords(o)) f.push_back(caller::frameOf(r));
        o.payment = 3;
        o.transmitSeq = 42;
        for (const auto& r : caller::buildRecords(o)) f.push_back(caller::frameOf(r));
        return f;
    }();

    nebhost::OrderLog log(":memory:");
    nebhost::SessionOptions options;
    options.callTimeoutMs = 5000;
    if (size > 0) {
        options.seller.refuseFrames = (data[0] & 0x10) != 0;
        options.seller.answerProbe = 1 + (data[0] & 0x03);
        if (data[0] & 0x20) options.seller.ackReply = nebhost::SellerOptions::AckReply::BadCheck;
        if (data[0] & 0x40) options.answer = *nebhost::parseDialAnswer("10");
    }
    nebhost::HostSession session(log, options, nullptr);
    std::int64_t now = 0;
    session.lineConnected(now);

    std::size_t in = 0, out = 0;
    // An odd first byte starts on line, so that the seller is reached at once.
    if (size > 0 && (data[0] & 1)) out += session.receive("ATE0V0\rATDT1\r", now).size(), in += 13;
    for (std::size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF && i + 1 < size) {
            now += std::int64_t{data[++i]} * 50;
            out += session.tick(now).size();
        } else if (data[i] == 0xFE && i + 1 < size) {
            const std::string& f = frames[data[++i] % frames.size()];
            out += session.receive(f, now).size();
            in += f.size();
        } else {
            out += session.receive(std::string(1, static_cast<char>(data[i])), now).size();
            ++in;
        }
        if (auto d = session.nextDeadline()) require(*d >= now - options.callTimeoutMs, "deadline in the past");
    }
    now += 120000;
    out += session.tick(now).size();
    session.lineEnded("line-closed");

    // Replies are echo, result codes and one answer per protocol byte: bounded by the input.
    require(out <= 16 * in + 64, "output out of proportion");
    sqlite3* db = log.handle();
    using hosttest::queryInt;
    require(queryInt(db, "SELECT count(*) FROM orders WHERE ack_number IS NULL OR ack_number NOT GLOB "
                         "'NEB[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]'") == 0,
            "order without a proper number");
    require(queryInt(db, "SELECT count(*) FROM orders o WHERE NOT EXISTS "
                         "(SELECT 1 FROM order_lines l WHERE l.order_id = o.id)") == 0,
            "order without lines");
    require(queryInt(db, "SELECT count(*) FROM records WHERE length(data) > 160") == 0, "record not bounded");
    require(queryInt(db, "SELECT count(*) FROM records WHERE substr(data, 29, 4) = '0303' "
                         "AND instr(data, '3333') > 0") == 0,
            "card number in the clear");
    require(queryInt(db, "SELECT count(*) FROM calls WHERE ended_at IS NULL") == 0, "call left open");
    return 0;
}

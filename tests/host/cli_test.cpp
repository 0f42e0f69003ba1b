#include "cli.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace nebhost {
namespace {

struct Parsed {
    int status;
    HostOptions options;
    std::string out, err;
};

Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "nebhost");
    Parsed p;
    std::ostringstream out, err;
    p.status = parseCommandLine(static_cast<int>(args.size()), args.data(), p.options, out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

TEST(HostCommandLine, UsageErrors) {
    const std::vector<std::vector<const char*>> bad = {
        {},
        {"--pty", "a", "--listen", "5000"},
        {"--listen", "127.0.0.1:99999"},
        {"--listen", "host:"},
        {"--pty", "a", "--answer", "maybe"},
        {"--pty", "a", "--answer", "300"},
        {"--pty", "a", "--ack-reply", "late"},
        {"--device", "/dev/ttyS0", "--baud", "1234"},
        {"--pty", "a", "--baud", "0"},
        {"--pty", "a", "--late-sync", "0"},
        {"--pty", "a", "--bogus"},
    };
    for (const auto& args : bad) {
        const Parsed p = parse(args);
        EXPECT_EQ(p.status, 2) << (args.empty() ? "(none)" : args.back());
        EXPECT_FALSE(p.err.empty());
    }
}

TEST(HostCommandLine, HelpNamesTheOptions) {
    const Parsed p = parse({"--help"});
    EXPECT_EQ(p.status, 0);
    for (const char* option : {"--pty", "--device", "--listen", "--db", "--list", "--json", "--baud", "--trace",
                               "--answer", "--refuse-frames", "--silent-after", "--ack-reply", "--late-sync",
                               "--call-timeout"})
        EXPECT_NE(p.out.find(option), std::string::npos) << option;
}

TEST(HostCommandLine, Defaults) {
    const Parsed p = parse({"--pty", "run/com1"});
    ASSERT_EQ(p.status, -1);
    EXPECT_EQ(p.options.pty, "run/com1");
    EXPECT_EQ(p.options.db, "nebhost.db");
    EXPECT_EQ(p.options.baud, 0);
    EXPECT_EQ(p.options.callTimeoutSeconds, 60);
    EXPECT_EQ(p.options.answer.mode, DialAnswer::Mode::Connect);
    EXPECT_EQ(p.options.seller.answerProbe, 1);
    EXPECT_EQ(p.options.seller.silentAfter, -1);
    EXPECT_FALSE(p.options.seller.refuseFrames);
}

TEST(HostCommandLine, FaultOptions) {
    Parsed p = parse({"--listen", "5000", "--late-sync", "--answer", "busy", "--refuse-frames", "--silent-after", "3",
                      "--ack-reply", "bad-check", "--baud", "300", "--trace", "--call-timeout", "5"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.seller.answerProbe, 2);
    EXPECT_EQ(p.options.answer.mode, DialAnswer::Mode::Busy);
    EXPECT_TRUE(p.options.seller.refuseFrames);
    EXPECT_EQ(p.options.seller.silentAfter, 3);
    EXPECT_EQ(p.options.seller.ackReply, SellerOptions::AckReply::BadCheck);
    EXPECT_EQ(p.options.baud, 300);
    EXPECT_TRUE(p.options.trace);
    EXPECT_EQ(p.options.callTimeoutSeconds, 5);

    p = parse({"--listen", "5000", "--late-sync", "8", "--answer", "10", "--ack-reply", "can"});
    ASSERT_EQ(p.status, -1) << p.err;
    EXPECT_EQ(p.options.seller.answerProbe, 8);
    EXPECT_EQ(p.options.answer.mode, DialAnswer::Mode::Code);
    EXPECT_EQ(p.options.answer.code, 10);
    EXPECT_EQ(p.options.seller.ackReply, SellerOptions::AckReply::Cancel);
}

TEST(HostCommandLine, ListingNeedsNoLine) {
    Parsed p = parse({"--json", "--db", "x.db"});
    ASSERT_EQ(p.status, -1);
    EXPECT_TRUE(p.options.list);
    EXPECT_TRUE(p.options.json);
    p = parse({"--device", "/dev/ttyUSB0"});
    ASSERT_EQ(p.status, -1);
    EXPECT_EQ(p.options.baud, 2400) << "a device gets a rate";
}

}  // namespace
}  // namespace nebhost

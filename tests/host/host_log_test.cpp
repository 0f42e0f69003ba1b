#include "host_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace nebhost {
namespace {

TEST(DescribeBytes, ControlCharactersByNameElseHex) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"AT E0 Q0 V0\r", "AT E0 Q0 V0<CR>"},
        {"\x1c\x11\x12\x13\x06\x15\x18\x04\r\n", "<FS><DC1><DC2><DC3><ACK><NAK><CAN><EOT><CR><LF>"},
        {std::string("\0\x01\x7f\xe4<", 5), "<00><01><7F><E4><3C>"},
    };
    for (const auto& c : cases) EXPECT_EQ(describeBytes(c.in), c.out);
}

}  // namespace
}  // namespace nebhost

namespace nebhost {
namespace {

// The caller's side of a call, cut into pieces where reads may cut it.
std::string maskedInPieces(const std::string& bytes, std::size_t pieceSize) {
    CardMask mask;
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
        std::string piece = bytes.substr(at, pieceSize);
        mask.apply(piece);
        out += piece;
    }
    return out;
}

TEST(CardMaskTest, HidesTheCardNumberOfA0303RecordWhereverTheReadsCutIt) {
    const std::string prefix = std::string("000000001") + "0000018" + "2175550123" + "00";
    const std::string card = "\x11" + prefix + "0303" + "4111 1111 1111 1111     " + "\xC4\r\n";
    const std::string other = "\x11" + prefix + "0304" + "12/29" + "\xB1\r\n";
    for (std::size_t pieceSize : {1u, 7u, 40u, 200u}) {
        const std::string out = maskedInPieces(card + other, pieceSize);
        EXPECT_NE(out.find(prefix + "0303**** **** **** ****     "), std::string::npos) << pieceSize;
        EXPECT_EQ(out.find("4111"), std::string::npos) << pieceSize;
        EXPECT_NE(out.find(prefix + "030412/29"), std::string::npos) << "other records stay readable";
    }
}

// A caller that sends its card record while the modem is in command mode gets
// it echoed back: the trace of what the host sends hides it as well.
TEST(CardMaskTest, TraceHidesTheCardNumberInBothDirections) {
    const std::string prefix = std::string("000000001") + "0000018" + "2175550123" + "00";
    const std::string card = "\x11" + prefix + "0303" + "4111 1111 1111 1111     " + "\xC4\r\n";
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        HostLog log(out, true);
        log.traceBytes(true, card);
        log.traceBytes(false, "0\r" + card);
    }
    std::fclose(out);
    const std::string trace(text, size);
    std::free(text);
    EXPECT_EQ(trace.find("1111"), std::string::npos) << trace;
    EXPECT_NE(trace.find("tx 0<CR><DC1>"), std::string::npos) << trace;
}

}  // namespace
}  // namespace nebhost

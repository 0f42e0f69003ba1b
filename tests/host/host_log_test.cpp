#include "host_log.h"

#include <gtest/gtest.h>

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

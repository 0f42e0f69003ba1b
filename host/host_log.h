#pragma once
// The host's log on standard error: one timestamped line per event, and with
// tracing every byte of the line in both directions.

#include <cstdio>
#include <string>
#include <string_view>

namespace nebhost {

// Bytes as a readable text: printable ASCII as it is, the protocol's control
// characters by name (<FS>, <DC1>, <CR>, ...), anything else in hex (<E4>).
std::string describeBytes(std::string_view bytes);

// Hides the card number of the caller's 0303 record in a trace: the bytes of
// a frame are counted across pieces, and its data digits become '*'. The
// order log keeps only the last four digits; the trace keeps none.
class CardMask {
public:
    void apply(std::string& piece);

private:
    std::size_t position_ = 0;  // of the next byte within the current frame
    std::string code_;          // the record code, once its four bytes came
};

class HostLog {
public:
    HostLog(std::FILE* out, bool trace) : out_(out), trace_(trace) {}
    void message(std::string_view text);
    // fromCaller: bytes that came in on the line; else bytes sent on it.
    void traceBytes(bool fromCaller, std::string_view bytes);
    bool tracing() const { return trace_; }

private:
    std::FILE* out_;
    bool trace_;
    CardMask callerMask_;
    CardMask echoMask_;  // the modem echoes in command mode, a card frame too
};

}  // namespace nebhost

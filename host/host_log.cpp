#include "host_log.h"

#include <chrono>
#include <ctime>

namespace nebhost {

namespace {

const char* controlName(unsigned char b) {
    switch (b) {
        case 4: return "EOT";
        case 6: return "ACK";
        case 10: return "LF";
        case 13: return "CR";
        case 17: return "DC1";
        case 18: return "DC2";
        case 19: return "DC3";
        case 21: return "NAK";
        case 24: return "CAN";
        case 28: return "FS";
        default: return nullptr;
    }
}

std::string timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03d", text, static_cast<int>(ms));
    return out;
}

}  // namespace

std::string describeBytes(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (const char* name = controlName(b)) {
            out += '<';
            out += name;
            out += '>';
        } else if (b >= 32 && b < 127 && b != '<') {
            out += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            out += hex;
        }
    }
    return out;
}

void HostLog::message(std::string_view text) {
    std::fprintf(out_, "%s %.*s\n", timestamp().c_str(), static_cast<int>(text.size()), text.data());
    std::fflush(out_);
}

void CardMask::apply(std::string& piece) {
    // A frame is the 28-byte prefix, the 4-byte record code and the data,
    // ended by CR; a protocol control byte also starts a fresh count.
    constexpr std::size_t kCodeAt = 28, kDataAt = 32;
    for (char& c : piece) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 13 || b == 10 || controlName(b) != nullptr) {
            position_ = 0;
            code_.clear();
            continue;
        }
        if (position_ >= kCodeAt && position_ < kDataAt) code_ += c;
        if (position_ >= kDataAt && code_ == "0303" && b >= '0' && b <= '9') c = '*';
        ++position_;
    }
}

void HostLog::traceBytes(bool fromCaller, std::string_view bytes) {
    if (!trace_ || bytes.empty()) return;
    std::string shown(bytes);
    (fromCaller ? callerMask_ : echoMask_).apply(shown);
    message(std::string(fromCaller ? "rx " : "tx ") + describeBytes(shown));
}

}  // namespace nebhost

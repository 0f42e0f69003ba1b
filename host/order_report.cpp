#include "order_report.h"

#include <cstdio>

namespace nebhost {

namespace {

// Characters on the screen, counting a UTF-8 sequence once.
std::size_t displayWidth(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string cell(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t shown = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (starts && shown == width) break;
        if (starts) ++shown;
        out += text[i];
    }
    out.append(width - displayWidth(out), ' ');
    return out;
}

std::string shortTime(const std::string& iso) {
    // 2024-05-01T12:34:56.789Z -> 2024-05-01 12:34:56
    std::string t = iso.substr(0, 19);
    if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
    return t;
}

}  // namespace

std::string formatOrderTable(const std::vector<StoredOrder>& orders) {
    if (orders.empty()) return "No orders received.\n";
    struct Column {
        const char* title;
        std::size_t width;
    };
    const Column cols[] = {{"Ack number", 12}, {"Received (UTC)", 19}, {"Account", 10}, {"Seq", 3},
                           {"Status", 9},      {"Items", 5},           {"Sold to", 24}, {"Payment", 16}};
    std::string out;
    for (const auto& c : cols) out += cell(c.title, c.width) + "  ";
    out.erase(out.find_last_not_of(' ') + 1);
    out += '\n';
    for (const auto& c : cols) out += std::string(c.width, '-') + "  ";
    out.erase(out.find_last_not_of(' ') + 1);
    out += '\n';
    for (const StoredOrder& s : orders) {
        int items = 0;
        for (const auto& l : s.order.lines) items += l.qty;
        char seq[8];
        std::snprintf(seq, sizeof seq, "%02d", s.order.transmitSeq);
        const std::string fields[] = {s.ackNumber,   shortTime(s.receivedAt), s.order.account,  seq,
                                      s.status,      std::to_string(items),   s.order.soldTo[0], s.order.payment};
        std::string row;
        for (std::size_t i = 0; i < std::size(cols); ++i) row += cell(fields[i], cols[i].width) + "  ";
        row.erase(row.find_last_not_of(' ') + 1);
        out += row + '\n';
    }
    return out;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", b);
                    out += esc;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string formatOrderJson(const std::vector<StoredOrder>& orders) {
    static const char* const addressKeys[] = {"name", "address1", "address2", "city_st_zip", "phone"};
    auto address = [](const std::array<std::string, 5>& lines) {
        std::string out = "{";
        for (std::size_t i = 0; i < 5; ++i) {
            out += std::string(i ? ", " : "") + "\"" + addressKeys[i] + "\": " + jsonString(lines[i]);
        }
        return out + "}";
    };
    std::string out = "[";
    for (std::size_t n = 0; n < orders.size(); ++n) {
        const StoredOrder& s = orders[n];
        const ReceivedOrder& o = s.order;
        out += n ? ",\n  {\n" : "\n  {\n";
        out += "    \"ack_number\": " + jsonString(s.ackNumber) + ",\n";
        out += "    \"received_at\": " + jsonString(s.receivedAt) + ",\n";
        out += "    \"status\": " + jsonString(s.status) + ",\n";
        out += "    \"call_id\": " + std::to_string(s.callId) + ",\n";
        out += "    \"account\": " + jsonString(o.account) + ",\n";
        out += "    \"transmit_seq\": " + std::to_string(o.transmitSeq) + ",\n";
        out += "    \"sold_to\": " + address(o.soldTo) + ",\n";
        out += "    \"ship_to\": " + address(o.shipTo) + ",\n";
        out += "    \"ship_via\": " + jsonString(o.shipVia) + ",\n";
        out += "    \"payment\": " + jsonString(o.payment) + ",\n";
        if (o.hasCard) {
            out += "    \"card\": {\"number\": " + jsonString(o.cardNumber) + ", \"expiry\": " + jsonString(o.cardExpiry) +
                   ", \"holder\": " + jsonString(o.cardHolder) + "},\n";
        } else {
            out += "    \"card\": null,\n";
        }
        out += "    \"lines\": [";
        for (std::size_t i = 0; i < o.lines.size(); ++i) {
            const auto& l = o.lines[i];
            out += std::string(i ? ",\n" : "\n") + "      {\"line\": " + std::to_string(l.lineNo) +
                   ", \"isbn\": " + jsonString(l.isbn) + ", \"title\": " + jsonString(l.title) +
                   ", \"qty\": " + std::to_string(l.qty) + "}";
        }
        out += o.lines.empty() ? "]\n" : "\n    ]\n";
        out += "  }";
    }
    out += orders.empty() ? "]\n" : "\n]\n";
    return out;
}

}  // namespace nebhost

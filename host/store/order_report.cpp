// The reports of the stored orders, in divisions:
//   Table cells  the 80-column table's columns, cells by display width, short times, JSON's keys
//   Field texts  a choice and its text, JSON strings, CSV fields, a time bound of --since and --until
//   The report   the head, each order as it comes, the output spilled in pieces, the end (OrderReport)
//   Formats      an order as a table row, as JSON, as CSV rows; all orders at once (formatOrders)

#include "store/order_report.h"

#include <cstdio>
#include <ctime>
#include <ostream>
#include <sstream>

#include "store/order_store.h"

namespace nebhost {

namespace {

// Table cells: the 80-column table's columns, cells by display width, short times, JSON's keys.

constexpr std::size_t spillAt = 64 * 1024;

// Characters on the screen, counting a UTF-8 sequence once.
std::size_t displayWidth(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

void cell(std::string& out, std::string_view text, std::size_t width) {
  const std::size_t start = out.size();
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts && shown == width) break;
    if (starts) ++shown;
    out += text[i];
  }
  out.append(width - displayWidth(std::string_view(out).substr(start)), ' ');
}

void endLine(std::string& out) {
  while (!out.empty() && out.back() == ' ') out.pop_back();
  out += '\n';
}

// 2024-05-01T12:34:56.789Z -> 2024-05-01 12:34
std::string shortTime(const std::string& iso) {
  std::string t = iso.substr(0, 16);
  if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
  return t;
}

struct Column {
  const char* title;
  std::size_t width;
};
// 12 + 16 + 10 + 9 + 3 + 20 and five gaps of two: 80 columns.
constexpr Column tableColumns[] = {{"Ack number", 12}, {"Received (UTC)", 16}, {"Account", 10}, {"Status", 9},
                                   {"Qty", 3},         {"Sold to", 20}};
constexpr std::size_t repeatIndent = 14;

const char* const addressKeys[] = {"name", "address1", "address2", "city_st_zip", "phone"};

std::string jsonChoice(std::string_view text) {
  const Choice c = splitChoice(text);
  return "{\"code\": " + (c.code < 0 ? std::string("null") : std::to_string(c.code)) +
         ", \"label\": " + jsonString(c.label) + "}";
}

}  // namespace

// Field texts: a choice and its text, JSON strings, CSV fields, a time bound of --since and --until.

Choice splitChoice(std::string_view text) {
  Choice c;
  std::size_t i = 0;
  int code = 0;
  while (i < text.size() && i < 4 && text[i] >= '0' && text[i] <= '9') code = code * 10 + (text[i++] - '0');
  if (i > 0 && (i == text.size() || text[i] == ':')) {
    c.code = code;
    std::size_t from = i < text.size() ? i + 1 : i;
    while (from < text.size() && text[from] == ' ') ++from;
    c.label = std::string(text.substr(from));
  } else {
    c.label = std::string(text);
  }
  return c;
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

std::string csvField(std::string_view text) {
  std::string value;
  if (!text.empty() &&
      (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' || text[0] == '\r'))
    value = "'";
  value += text;
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool reportTimeBound(std::string_view text, bool upper, std::string& out) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep = 0;
  int used = 0;
  const std::string t(text);
  std::int64_t step = 0;
  if (t.size() == 10 && std::sscanf(t.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) == 3 && used == 10) {
    step = 86400;
  } else if (t.size() == 16 &&
             std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &used) == 6 && used == 16 &&
             (sep == ' ' || sep == 'T')) {
    step = 60;
  } else if (t.size() == 19 &&
             std::sscanf(t.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s, &used) == 7 &&
             used == 19 && (sep == ' ' || sep == 'T')) {
    step = 1;
  } else {
    return false;
  }
  for (char c : {t[4], t[7]})
    if (c != '-') return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || y < 1970) return false;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  const std::time_t at = ::timegm(&tm);
  std::tm check{};
  gmtime_r(&at, &check);
  if (check.tm_mday != d || check.tm_mon != mo - 1) return false;  // 2024-02-30
  char iso[96];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", y, mo, d, h, mi, s);
  out = upper ? shiftTimestamp(iso, step) : iso;
  return true;
}

// The report: the head, each order as it comes, the output spilled in pieces, the end (OrderReport).

OrderReport::OrderReport(ReportFormat format, std::ostream& out) : format_(format), out_(out) {
  if (format_ == ReportFormat::Table) {
    for (const auto& c : tableColumns) cell(buffer_, c.title, c.width), buffer_ += "  ";
    endLine(buffer_);
    for (const auto& c : tableColumns) buffer_.append(c.width, '-'), buffer_ += "  ";
    endLine(buffer_);
  } else if (format_ == ReportFormat::Json) {
    buffer_ += "[";
  } else {
    buffer_ +=
        "ack_number,received_at,status,repeat_of,account,transmit_seq,"
        "sold_to_name,sold_to_address1,sold_to_address2,sold_to_city_st_zip,sold_to_phone,"
        "ship_to_name,ship_to_address1,ship_to_address2,ship_to_city_st_zip,ship_to_phone,"
        "ship_via_code,ship_via_label,payment_code,payment_label,card_number,card_expiry,card_holder,"
        "line_no,isbn,title,qty\r\n";
  }
}

OrderReport::~OrderReport() {
  if (!finished_) finish();
}

void OrderReport::spill(bool always) {
  if (buffer_.empty() || (!always && buffer_.size() < spillAt)) return;
  out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  buffer_.clear();
}

void OrderReport::add(const StoredOrder& s) {
  switch (format_) {
    case ReportFormat::Table: tableRow(s); break;
    case ReportFormat::Json: jsonOrder(s); break;
    case ReportFormat::Csv: csvRows(s); break;
  }
  ++count_;
  spill(false);
}

bool OrderReport::finish() {
  finished_ = true;
  if (format_ == ReportFormat::Table && count_ == 0) buffer_ = "No orders received.\n";
  if (format_ == ReportFormat::Json) buffer_ += count_ ? "\n]\n" : "]\n";
  spill(true);
  out_.flush();
  return out_.good();
}

// Formats: an order as a table row, as JSON, as CSV rows; all orders at once (formatOrders).

void OrderReport::tableRow(const StoredOrder& s) {
  int items = 0;
  for (const auto& l : s.order.lines) items += l.qty;
  const std::string fields[] = {s.ackNumber, shortTime(s.receivedAt), s.order.account,
                                s.status,    std::to_string(items),   s.order.soldTo[0]};
  for (std::size_t i = 0; i < std::size(tableColumns); ++i) {
    cell(buffer_, fields[i], tableColumns[i].width);
    buffer_ += "  ";
  }
  endLine(buffer_);
  if (!s.repeatOf.empty()) {
    buffer_.append(repeatIndent, ' ');
    buffer_ += "probable repeat of " + s.repeatOf + "\n";
  }
}

void OrderReport::jsonOrder(const StoredOrder& s) {
  const ReceivedOrder& o = s.order;
  auto address = [&](const std::array<std::string, 5>& lines) {
    buffer_ += "{";
    for (std::size_t i = 0; i < 5; ++i) {
      buffer_ += i ? ", \"" : "\"";
      buffer_ += addressKeys[i];
      buffer_ += "\": " + jsonString(lines[i]);
    }
    buffer_ += "}";
  };
  std::string& b = buffer_;
  b += count_ ? ",\n  {\n" : "\n  {\n";
  b += "    \"ack_number\": " + jsonString(s.ackNumber) + ",\n";
  b += "    \"received_at\": " + jsonString(s.receivedAt) + ",\n";
  b += "    \"status\": " + jsonString(s.status) + ",\n";
  b += "    \"repeat_of\": " + (s.repeatOf.empty() ? std::string("null") : jsonString(s.repeatOf)) + ",\n";
  b += "    \"call_id\": " + std::to_string(s.callId) + ",\n";
  b += "    \"account\": " + jsonString(o.account) + ",\n";
  b += "    \"transmit_seq\": " + std::to_string(o.transmitSeq) + ",\n";
  b += "    \"sold_to\": ";
  address(o.soldTo);
  b += ",\n    \"ship_to\": ";
  address(o.shipTo);
  b += ",\n    \"ship_via\": " + jsonChoice(o.shipVia) + ",\n";
  b += "    \"payment\": " + jsonChoice(o.payment) + ",\n";
  if (o.hasCard) {
    b += "    \"card\": {\"number\": " + jsonString(o.cardNumber) + ", \"expiry\": " + jsonString(o.cardExpiry) +
         ", \"holder\": " + jsonString(o.cardHolder) + "},\n";
  } else {
    b += "    \"card\": null,\n";
  }
  b += "    \"lines\": [";
  for (std::size_t i = 0; i < o.lines.size(); ++i) {
    const auto& l = o.lines[i];
    b += std::string(i ? ",\n" : "\n") + "      {\"line\": " + std::to_string(l.lineNo) +
         ", \"isbn\": " + jsonString(l.isbn) + ", \"title\": " + jsonString(l.title) +
         ", \"qty\": " + std::to_string(l.qty) + "}";
  }
  b += o.lines.empty() ? "]\n" : "\n    ]\n";
  b += "  }";
}

void OrderReport::csvRows(const StoredOrder& s) {
  const ReceivedOrder& o = s.order;
  std::string head;
  auto text = [&](std::string_view v) {
    head += csvField(v);
    head += ',';
  };
  auto number = [&](long long n) {
    head += std::to_string(n);
    head += ',';
  };
  text(s.ackNumber), text(s.receivedAt), text(s.status), text(s.repeatOf), text(o.account), number(o.transmitSeq);
  for (const auto& line : o.soldTo) text(line);
  for (const auto& line : o.shipTo) text(line);
  for (const std::string* choice : {&o.shipVia, &o.payment}) {
    const Choice c = splitChoice(*choice);
    if (c.code >= 0)
      number(c.code);
    else
      head += ',';
    text(c.label);
  }
  text(o.cardNumber), text(o.cardExpiry), text(o.cardHolder);
  if (o.lines.empty()) {
    buffer_ += head + ",,,\r\n";
    return;
  }
  for (const auto& l : o.lines) {
    buffer_ += head;
    buffer_ += std::to_string(l.lineNo) + "," + csvField(l.isbn) + "," + csvField(l.title) + "," +
               std::to_string(l.qty) + "\r\n";
  }
}

std::string formatOrders(ReportFormat format, const std::vector<StoredOrder>& orders) {
  std::ostringstream out;
  OrderReport report(format, out);
  for (const auto& o : orders) report.add(o);
  report.finish();
  return out.str();
}

}  // namespace nebhost

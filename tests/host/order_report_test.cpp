// The reports: the 80-column table, JSON with codes and labels, CSV for a
// spreadsheet, and the report options of the command line.

#include "store/order_report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/cli.h"

namespace nebhost {
namespace {

// Checks what the report code prints and what the command line accepts for it. Most report tests
// start from the same sample order, change the fields that matter, format it and compare the text
// with exact expected strings, so a changed sample value also changes those strings. The time test
// checks bounds on their own, and the last test sends the same kinds of date through the
// command-line parser into the filter.
StoredOrder stored(const std::string& ack, const std::string& name) {
  StoredOrder s;
  s.ackNumber = ack;
  s.receivedAt = "2024-05-01T12:34:56.789Z";
  s.status = "cancelled";
  s.callId = 7;
  s.order.account = "5551234567";
  s.order.transmitSeq = 3;
  s.order.soldTo = {name, "12 Main St, Apt 4", "", "Springfield", "555-123-4567"};
  // Copied after the sold-to address is filled, so the name given by a test turns up twice in a
  // CSV row.
  s.order.shipTo = s.order.soldTo;
  s.order.shipVia = "2: U.S. Postal Service";
  s.order.payment = "2: Visa";
  s.order.hasCard = true;
  s.order.cardNumber = "************1111";
  s.order.cardExpiry = "12/29";
  s.order.cardHolder = "=HYPERLINK(\"http://x\")";
  // The first title holds quotes, a comma and a line break, and the second starts with @, so one
  // order exercises JSON escapes, CSV quoting and the formula guard.
  s.order.lines = {{1, "0-201-89683-4", "Say \"hi\", then\nleave", 2}, {3, "1", "@risk", 12}};
  return s;
}

TEST(OrderTable, FitsEightyColumnsAndShowsRepeats) {
  StoredOrder a = stored("NEB000000002", "Bartholomew Fitzwilliam-Featherstonehaugh Ünïcode");
  a.repeatOf = "NEB000000001";
  const std::string table = formatOrders(ReportFormat::Table, {a, stored("NEB000000001", "Ada")});
  std::istringstream lines(table);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::size_t width = 0;
    // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top two bits and add
    // nothing, so a two-byte Ü is one column.
    for (char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    EXPECT_LE(width, 80u) << line;
    ++count;
  }
  EXPECT_EQ(count, 5);  // header, rule, two orders, one repeat line
  // The 14 is the sum of the quantities, 2 + 12. The name is cut to 20 characters, which makes
  // this row exactly 80 columns wide.
  EXPECT_NE(table.find("NEB000000002  2024-05-01 12:34  5551234567  cancelled  14   Bartholomew Fitzwill\n"
                       "              probable repeat of NEB000000001\n"),
            std::string::npos)
      << table;
}

TEST(OrderJson, ChoicesAsCodeAndLabel) {
  StoredOrder s = stored("NEB000000002", "Ada");
  s.repeatOf = "NEB000000001";
  s.order.shipVia = "7:";  // a choice outside the lists, as the buyer's program sends it
  const std::string json = formatOrders(ReportFormat::Json, {s});
  for (const char* part :
       {"\"ship_via\": {\"code\": 7, \"label\": \"\"}", "\"payment\": {\"code\": 2, \"label\": \"Visa\"}",
        "\"repeat_of\": \"NEB000000001\"", "\"title\": \"Say \\\"hi\\\", then\\nleave\""})
    EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
  // The number before the colon is the code, and the label follows without its leading space. Text
  // with no such number gives -1 and is kept whole as the label.
  const struct {
    const char* text;
    int code;
    const char* label;
  } choices[] = {{"2: U.S. Postal Service", 2, "U.S. Postal Service"},
                 {"3: C.O.D.", 3, "C.O.D."},
                 {"7:", 7, ""},
                 {"12:x", 12, "x"},
                 {"no number", -1, "no number"},
                 {"", -1, ""}};
  for (const auto& c : choices) {
    EXPECT_EQ(splitChoice(c.text).code, c.code) << c.text;
    EXPECT_EQ(splitChoice(c.text).label, c.label) << c.text;
  }
}

TEST(OrderCsv, OneRowPerLineQuotedAndGuarded) {
  StoredOrder empty = stored("NEB000000003", "No Lines");
  empty.order.lines.clear();
  empty.order.hasCard = false;
  empty.order.cardNumber = empty.order.cardExpiry = empty.order.cardHolder = "";
  const std::string csv = formatOrders(ReportFormat::Csv, {stored("NEB000000002", "-Ada+"), empty});
  std::vector<std::string> rows;
  // Splits at CRLF only, because the sample title has a bare line feed inside its quotes. Text
  // after the last CRLF would not be collected, so the count below also needs the final row to be
  // terminated.
  for (std::size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2)
    rows.push_back(csv.substr(at, end - at));
  ASSERT_EQ(rows.size(), 4u) << csv;  // header, two lines of the first order, one row for the second
  EXPECT_EQ(rows[0].substr(0, 39), "ack_number,received_at,status,repeat_of");
  // The apostrophe goes inside the quotes, and only the first character calls for it: -Ada+ gets
  // one for its minus, none for its plus.
  EXPECT_EQ(
      rows[1],
      "NEB000000002,2024-05-01T12:34:56.789Z,cancelled,,5551234567,3,'-Ada+,\"12 Main St, Apt 4\",,Springfield,"
      "555-123-4567,'-Ada+,\"12 Main St, Apt 4\",,Springfield,555-123-4567,2,U.S. Postal Service,2,Visa,"
      "************1111,12/29,\"'=HYPERLINK(\"\"http://x\"\")\",1,0-201-89683-4,\"Say \"\"hi\"\", then\nleave\",2");
  EXPECT_EQ(rows[2].substr(rows[2].size() - 14), ",3,1,'@risk,12");
  // Seven commas after Visa: three empty card fields and four empty line fields keep the row as
  // wide as the others.
  EXPECT_EQ(rows[3].substr(rows[3].size() - 13), "2,Visa,,,,,,,");
  const struct {
    const char* in;
    const char* out;
  } fields[] = {{"plain", "plain"},        {"a,b", "\"a,b\""}, {"=1+2", "'=1+2"}, {"+1", "'+1"},  {"-1", "'-1"},
                {"@SUM(A1)", "'@SUM(A1)"}, {"\tx", "'\tx"},    {"\r", "\"'\r\""}, {"a=b", "a=b"}, {"", ""}};
  for (const auto& f : fields) EXPECT_EQ(csvField(f.in), f.out) << f.in;
}

TEST(ReportTime, FormsAndBounds) {
  // An upper bound is the first moment after the span named, as long as the smallest unit given:
  // 10:30 ends at 10:31:00.000, and 23:59:59 rolls into the next day.
  const struct {
    const char* text;
    bool upper;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"2024-05-01", false, "2024-05-01T00:00:00.000Z"},
      {"2024-05-01", true, "2024-05-02T00:00:00.000Z"},
      {"2024-12-31", true, "2025-01-01T00:00:00.000Z"},
      {"2024-05-01 10:30", false, "2024-05-01T10:30:00.000Z"},
      {"2024-05-01T10:30", true, "2024-05-01T10:31:00.000Z"},
      {"2024-05-01 23:59:59", true, "2024-05-02T00:00:00.000Z"},
      {"2024-02-30", false, nullptr},
      {"2024-5-1", false, nullptr},
      {"2024-05-01 25:00", false, nullptr},
      {"2024-05-01x10:30", false, nullptr},
      {"yesterday", false, nullptr},
      {"2024-05-01 10:30:00Z", false, nullptr},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(reportTimeBound(c.text, c.upper, out), c.out != nullptr) << c.text;
    if (c.out) {
      EXPECT_EQ(out, c.out) << c.text;
    }
  }
}

// Puts the program name in front, as argv[0], in its own copy of the arguments. In these tests -1
// means the options were accepted and 2 that they were refused.
int parse(std::vector<const char*> args, HostOptions& o, std::string& err) {
  args.insert(args.begin(), "nebhost");
  std::ostringstream out, errors;
  const int status = parseCommandLine(static_cast<int>(args.size()), args.data(), o, out, errors);
  err = errors.str();
  return status;
}

TEST(ReportOptions, FiltersAndTheirErrors) {
  HostOptions o;
  std::string err;
  ASSERT_EQ(parse({"--csv", "--since", "2024-05-01", "--until", "2024-05-31 12:00", "--status", "sent,accepted",
                   "--status", "cancelled", "--ack", "NEB000000001", "--account", "555-123-4567"},
                  o, err),
            -1)
      << err;
  // The format option alone also turns the listing on.
  EXPECT_TRUE(o.csv && o.list);
  EXPECT_EQ(o.filter.since, "2024-05-01T00:00:00.000Z");
  EXPECT_EQ(o.filter.until, "2024-05-31T12:01:00.000Z");
  // A comma list and a repeated option add up, in the order given.
  EXPECT_EQ(o.filter.statuses, (std::vector<std::string>{"sent", "accepted", "cancelled"}));
  EXPECT_EQ(o.filter.ackNumber, "NEB000000001");
  EXPECT_EQ(o.filter.account, "5551234567");

  const std::vector<std::vector<const char*>> bad = {
      {"--list", "--since", "May 1"},          {"--json", "--until", "2024-13-01"},
      {"--list", "--status", "lost"},          {"--list", "--account", "555 1234"},
      {"--pty", "a", "--since", "2024-05-01"}, {"--list", "--json"},
      {"--csv", "--listen", "5000"},           {"--account", "5551234567"},
  };
  for (const auto& args : bad) {
    // Fresh options for each case, so that nothing set by an earlier one decides the result.
    HostOptions b;
    EXPECT_EQ(parse(args, b, err), 2) << args[0] << " " << args[1];
  }
}

}  // namespace
}  // namespace nebhost

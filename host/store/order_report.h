#pragma once
// The orders as --list, --json and --csv print them, newest first, written
// one order at a time as they are read, so that memory does not grow with
// their number.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "store/order_data.h"

namespace nebhost {

enum class ReportFormat { Table, Json, Csv };

class OrderReport {
 public:
  OrderReport(ReportFormat format, std::ostream& out);
  ~OrderReport();
  void add(const StoredOrder& order);
  // Writes the end of the report; returns false when the output failed.
  bool finish();

 private:
  void tableRow(const StoredOrder& s);
  void jsonOrder(const StoredOrder& s);
  void csvRows(const StoredOrder& s);
  void spill(bool always);

  ReportFormat format_;
  std::ostream& out_;
  std::string buffer_;
  std::size_t count_ = 0;
  bool finished_ = false;
};

// The whole report as one text (for small sets and tests).
std::string formatOrders(ReportFormat format, const std::vector<StoredOrder>& orders);

// A choice as the record carries it, "2: U.S. Postal Service": its number (-1 when the
// text has none) and its label.
struct Choice {
  int code = -1;
  std::string label;
};
Choice splitChoice(std::string_view text);

// A JSON string literal for UTF-8 text.
std::string jsonString(std::string_view text);
// A CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or LF, quotes doubled.
// A text beginning with = + - @, tab or CR gets a leading apostrophe first, so that a
// spreadsheet shows it as text instead of running it as a formula.
std::string csvField(std::string_view text);

// A --since/--until argument, UTC: "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS"
// (a 'T' may stand for the blank), into the stored form. A lower bound is the moment given;
// an upper bound is the end of the day, minute or second given (exclusive), so
// "--until 2024-05-01" takes in the whole of that day. False when the text is not such a time.
bool reportTimeBound(std::string_view text, bool upper, std::string& out);

}  // namespace nebhost

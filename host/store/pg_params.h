#pragma once
// Parameters of libpq's prepared statements, all sent as text: single values,
// NULL, and arrays in PostgreSQL's text form, which the statements unnest into
// rows.

#include <string>
#include <string_view>
#include <vector>

struct pg_conn;

namespace nebhost {

// Text as the database takes it: well-formed UTF-8 (common/utf8) without NUL; each
// byte of anything else becomes '?'.
std::string validText(std::string_view s);

// One array parameter in PostgreSQL's text form: {"text",NULL,42,"\\x0aff"}.
class ArrayParam {
 public:
  void text(std::string_view s);
  void number(long long n);
  void none();
  // Bytes as bytea's hex form.
  void bytes(std::string_view s);
  bool empty() const { return count_ == 0; }
  std::string done() const { return out_ + "}"; }

 private:
  void next();
  std::string out_ = "{";
  std::size_t count_ = 0;
};

// Parameters of one statement: texts or NULL.
class Params {
 public:
  void text(std::string_view s);
  void number(long long n);
  void none();
  void array(const ArrayParam& a);
  // Sends the prepared `statement` with these parameters (PQsendQueryPrepared); false
  // when libpq could not send it.
  bool send(pg_conn* conn, const char* statement) const;

 private:
  std::vector<std::string> values_;
  std::vector<bool> null_;
};

}  // namespace nebhost

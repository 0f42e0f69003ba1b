#include "store/pg_params.h"

#include <libpq-fe.h>

#include "common/utf8.h"

namespace nebhost {

std::string validText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = s[i] == '\0' ? 0 : common::utf8SequenceLength(s.substr(i));
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

void ArrayParam::text(std::string_view s) {
  next();
  out_ += '"';
  for (const char c : validText(s)) {
    if (c == '"' || c == '\\') out_ += '\\';
    out_ += c;
  }
  out_ += '"';
}

void ArrayParam::number(long long n) {
  next();
  out_ += std::to_string(n);
}

void ArrayParam::none() {
  next();
  out_ += "NULL";
}

// The backslash of bytea's \x is doubled for the array's quoting.
void ArrayParam::bytes(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  next();
  out_ += "\"\\\\x";
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    out_ += hex[b >> 4];
    out_ += hex[b & 0xF];
  }
  out_ += '"';
}

void ArrayParam::next() {
  if (count_++ > 0) out_ += ',';
}

void Params::text(std::string_view s) { values_.push_back(validText(s)), null_.push_back(false); }
void Params::number(long long n) { text(std::to_string(n)); }
void Params::none() { values_.emplace_back(), null_.push_back(true); }
void Params::array(const ArrayParam& a) { values_.push_back(a.done()), null_.push_back(false); }

bool Params::send(PGconn* conn, const char* statement) const {
  // A pointer per parameter, null for NULL; text needs no lengths or formats.
  std::vector<const char*> values;
  for (std::size_t i = 0; i < values_.size(); ++i) values.push_back(null_[i] ? nullptr : values_[i].c_str());
  return PQsendQueryPrepared(conn, statement, static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0) == 1;
}

}  // namespace nebhost

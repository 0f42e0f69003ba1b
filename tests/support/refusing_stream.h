#pragma once
// An output stream that takes nothing, as standard output does when it is a full
// disk or a closed pipe: every write fails and sets the stream's badbit.

#include <ostream>
#include <streambuf>

class RefusingStream : public std::ostream {
 public:
  RefusingStream() : std::ostream(&buffer_) {}

 private:
  struct Refusing : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
  } buffer_;
};

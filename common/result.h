#pragma once
// What a call that can fail gives back: its value, or the reason it failed,
// told in words for the log or the user ("cannot open orders.db: disk full").
// The reason belongs to the call that failed, so two threads that fail at once
// each keep their own.
//
//   Result<int> r = open(...);      a value, or failure("why")
//   if (!r) log(r.error());         test it before the value is read
//   use(*r);                        or r.value(), which throws the reason when there is none
//   Result<> done = write(...);     Result<> carries no value: success or a reason

#include <cassert>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace common {

// The reason a call failed; made by failure("...").
struct Failure {
  std::string reason;
};

inline Failure failure(std::string reason) { return Failure{std::move(reason)}; }

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failed) : held_(std::in_place_index<1>, std::move(failed)) {}

  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& operator*() {
    assert(ok());
    return std::get<0>(held_);
  }
  const T& operator*() const {
    assert(ok());
    return std::get<0>(held_);
  }
  T* operator->() { return &**this; }
  const T* operator->() const { return &**this; }
  // The value, or std::runtime_error with the reason, where a failure cannot be handled
  // (a test that needs the value to go on).
  T& value() & {
    if (!ok()) throw std::runtime_error(error());
    return std::get<0>(held_);
  }
  T value() && {
    if (!ok()) throw std::runtime_error(error());
    return std::move(std::get<0>(held_));
  }

  // The reason; empty for a success.
  const std::string& error() const {
    static const std::string none;
    return ok() ? none : std::get<1>(held_).reason;
  }
  // The failure, to hand on from a call of another type: `if (!r) return r.failed();`
  Failure failed() const { return Failure{error()}; }

 private:
  std::variant<T, Failure> held_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failed) : reason_(std::move(failed.reason)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return reason_; }
  Failure failed() const { return Failure{reason_}; }

 private:
  std::string reason_;
  bool ok_ = true;
};

}  // namespace common

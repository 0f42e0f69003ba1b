#pragma once
// One HTTP/1.1 request read from a connection's bytes as they come, within
// bounds: the head up to a size, the body (by Content-Length, or chunked and
// decoded as it arrives) up to a size, so that no more than the bounds is ever
// held and a request past them is refused before its body is read. A
// complete request comes out with its body as Content-Length says, the only
// form the inbox's router is given.

#include <cstddef>
#include <string>
#include <string_view>

namespace nebhost {

class RequestReader {
 public:
  enum class State { More, Done, Refused };
  struct Limits {
    std::size_t maxHead = 16 * 1024;
    std::size_t maxBody = 8 * 1024;
  };

  explicit RequestReader(Limits limits) : limits_(limits) {}

  // Takes the next bytes of the connection.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  // The head is in: what is still wanted is the body.
  bool headRead() const { return headEnd_ != std::string::npos; }
  // The head asked for "100 Continue" before its body, and has not had it yet.
  bool wantsContinue();

  // Once Done: the request, head and body.
  const std::string& request() const { return request_; }
  // Once Refused: the status to answer with (400, 413, 431, 501) and why.
  int status() const { return status_; }
  const std::string& reason() const { return reason_; }

  // The next request on the connection, from the bytes that came after this one.
  void next();

 private:
  State refuse(int status, std::string reason);
  State readHead();
  State readBody();
  State readChunks();

  Limits limits_;
  State state_ = State::More;
  std::string in_;  // bytes not yet taken into the request
  std::string request_;
  std::size_t headEnd_ = std::string::npos;
  bool chunked_ = false;
  bool continueWanted_ = false;
  std::size_t bodyLength_ = 0;  // by Content-Length
  std::string body_;            // decoded chunks
  enum class Chunk { Size, Data, DataEnd, Trailer } chunk_ = Chunk::Size;
  std::size_t chunkLeft_ = 0;
  int status_ = 0;
  std::string reason_;
};

}  // namespace nebhost

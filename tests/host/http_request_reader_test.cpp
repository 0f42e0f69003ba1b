#include "inbox/http_request_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nebhost {
namespace {

using State = RequestReader::State;

// Feeds `bytes` in pieces of `piece` bytes (0: at once), until the reader is no longer
// waiting for more.
State feedAll(RequestReader& reader, const std::string& bytes, std::size_t piece = 0) {
  State state = State::More;
  if (piece == 0) return reader.feed(bytes);
  for (std::size_t at = 0; at < bytes.size() && state == State::More; at += piece)
    state = reader.feed(std::string_view(bytes).substr(at, piece));
  return state;
}

TEST(RequestReader, AWholeRequestComesOutWithItsBodyByLengthWhateverThePieces) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"no body", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"by length", "POST /login HTTP/1.1\r\nHost: a\r\nContent-Length: 7\r\n\r\ntoken=x",
       "POST /login HTTP/1.1\r\nHost: a\r\nContent-Length: 7\r\n\r\ntoken=x"},
      {"chunked, decoded",
       "POST /login HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\ntok\r\n4;x=y\r\nen=x\r\n0\r\n\r\n",
       "POST /login HTTP/1.1\r\nHost: a\r\nContent-Length: 7\r\n\r\ntoken=x"},
      {"chunked with a trailer", "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\nX-T: 1\r\n\r\n",
       "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab"},
      {"a blank line before", "\r\nGET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\n\r\n"},
      {"expect, answered here", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nz",
       "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nz"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
      RequestReader reader({});
      ASSERT_EQ(feedAll(reader, c.in, piece), State::Done) << c.name << " in pieces of " << piece;
      EXPECT_EQ(reader.request(), c.out) << c.name << " in pieces of " << piece;
    }
  }
}

// A request past a bound, or one that two readers could read two ways, is refused as soon
// as its head tells, before its body is read.
TEST(RequestReader, ARequestPastItsBoundsIsRefusedBeforeItsBody) {
  RequestReader::Limits limits;
  limits.maxHead = 256;
  limits.maxBody = 64;
  const struct {
    const char* name;
    std::string in;
    int status;
  } cases[] = {
      {"a long body by length", "POST / HTTP/1.1\r\nContent-Length: 400000000\r\n\r\n", 413},
      {"a long chunk", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000000\r\n", 413},
      {"chunks that add up",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
           [] {
             std::string s;
             for (int i = 0; i < 9; ++i) s += "8\r\n01234567\r\n";
             return s;
           }(),
       413},
      {"a chunk size of many digits", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000000001\r\n",
       413},
      {"a long head", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a'), 431},
      {"a long head, whole", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a') + "\r\n\r\n", 431},
      {"length and chunked", "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"two lengths", "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n", 400},
      {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 3x\r\n\r\n", 400},
      {"a blank before the colon", "POST / HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc", 400},
      {"a folded line", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", 400},
      {"another coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"a chunk size that is no number", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"a chunk without its end", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabXY", 400},
      {"another expectation", "GET / HTTP/1.1\r\nExpect: magic\r\n\r\n", 417},
  };
  for (const auto& c : cases) {
    RequestReader reader(limits);
    EXPECT_EQ(reader.feed(c.in), State::Refused) << c.name;
    EXPECT_EQ(reader.status(), c.status) << c.name << ": " << reader.reason();
    EXPECT_EQ(reader.feed("more"), State::Refused) << c.name << ": refused for good";
  }
}

TEST(RequestReader, RequestsThatCameTogetherAreTakenOneAfterTheOther) {
  RequestReader reader({});
  ASSERT_EQ(reader.feed("GET /a HTTP/1.1\r\n\r\nPOST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nxyGET /c"), State::Done);
  EXPECT_EQ(reader.request(), "GET /a HTTP/1.1\r\n\r\n");
  reader.next();
  ASSERT_EQ(reader.feed(""), State::Done);
  EXPECT_EQ(reader.request(), "POST /b HTTP/1.1\r\nContent-Length: 2\r\n\r\nxy");
  reader.next();
  EXPECT_EQ(reader.feed(""), State::More);
  EXPECT_FALSE(reader.headRead());
  EXPECT_EQ(reader.feed(" HTTP/1.1\r\n\r\n"), State::Done);
  EXPECT_EQ(reader.request(), "GET /c HTTP/1.1\r\n\r\n");
}

TEST(RequestReader, AHeadThatExpectsContinueIsToldOnceItsHeadIsIn) {
  RequestReader reader({});
  EXPECT_EQ(reader.feed("POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n"), State::More);
  EXPECT_FALSE(reader.wantsContinue()) << "the head is not in yet";
  EXPECT_EQ(reader.feed("\r\n"), State::More);
  EXPECT_TRUE(reader.headRead());
  EXPECT_TRUE(reader.wantsContinue());
  EXPECT_FALSE(reader.wantsContinue()) << "once";
  EXPECT_EQ(reader.feed("abc"), State::Done);
}

}  // namespace
}  // namespace nebhost

#include "platform/port/read_ahead_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

// A line that answers each read from a script: bytes, nothing in time (an
// empty string), or gone. It notes what each read was asked.
struct ScriptedReads {
  struct Read {
    std::size_t size;
    steady_clock::duration waitAllowed;
  };
  // Null marks a lost line and has to be told apart from "" before a string_view is built, which
  // cannot be made from null.
  static constexpr const char* kGone = nullptr;

  long operator()(std::uint8_t* data, std::size_t size, ReadAheadBuffer::Deadline deadline) {
    // The deadline is logged as time left, so one already reached shows as zero or less.
    reads.push_back({size, deadline - steady_clock::now()});
    if (script.empty()) return 0;
    const char* next = script.front();
    script.pop_front();
    if (next == kGone) return -1;
    const std::string_view bytes(next);
    // Nothing is cut to fit, so an entry may hold at most size bytes.
    std::copy(bytes.begin(), bytes.end(), data);
    return static_cast<long>(bytes.size());
  }

  std::deque<const char*> script;
  std::vector<Read> reads;
};

TEST(ReadAheadBufferTest, HandsOutEachReadByteByByteAndReadsAgainOnlyWhenEmpty) {
  ReadAheadBuffer buffer;
  ScriptedReads line;
  line.script = {"AB", "C"};
  // std::ref passes the line itself, so the script is used up and the reads are logged in this
  // object, not in a copy.
  auto refill = std::ref(line);
  EXPECT_EQ(buffer.readByte(500, refill), 'A');
  ASSERT_EQ(line.reads.size(), 1u);
  EXPECT_EQ(line.reads[0].size, ReadAheadBuffer::kCapacity);
  EXPECT_GT(line.reads[0].waitAllowed, 400ms);  // the time-out, counted from the call
  EXPECT_LE(line.reads[0].waitAllowed, 500ms);
  EXPECT_TRUE(buffer.byteWaiting(refill));  // B is held: the line is not asked
  EXPECT_EQ(buffer.readByte(0, refill), 'B');
  EXPECT_EQ(line.reads.size(), 1u);
  EXPECT_TRUE(buffer.byteWaiting(refill));  // the line is asked, without a wait
  ASSERT_EQ(line.reads.size(), 2u);
  EXPECT_LE(line.reads[1].waitAllowed, 0ms);
  EXPECT_EQ(buffer.readByte(0, refill), 'C');
  EXPECT_FALSE(buffer.byteWaiting(refill));
  EXPECT_EQ(buffer.readByte(0, refill), -1);
  // AB, C, then one unanswered read each for byteWaiting and readByte.
  EXPECT_EQ(line.reads.size(), 4u);
}

TEST(ReadAheadBufferTest, AFullReadIsHandedOutWhole) {
  ReadAheadBuffer buffer;
  const std::string full(ReadAheadBuffer::kCapacity, 'x');
  const std::string more = "yz";
  ScriptedReads line;
  line.script = {full.c_str(), more.c_str()};
  std::string got;
  for (int b = buffer.readByte(0, std::ref(line)); b >= 0; b = buffer.readByte(0, std::ref(line)))
    got += static_cast<char>(b);
  EXPECT_EQ(got, full + more);
}

TEST(ReadAheadBufferTest, NothingInTimeAndALineGoneBothReadAsNoByte) {
  ReadAheadBuffer buffer;
  ScriptedReads line;
  line.script = {"", ScriptedReads::kGone, ScriptedReads::kGone, "A"};
  EXPECT_EQ(buffer.readByte(0, std::ref(line)), -1);
  EXPECT_EQ(buffer.readByte(0, std::ref(line)), -1);
  EXPECT_FALSE(buffer.byteWaiting(std::ref(line)));
  EXPECT_EQ(buffer.readByte(-5, std::ref(line)), 'A');  // a negative time-out is no wait
  EXPECT_LE(line.reads.back().waitAllowed, 0ms);
}

TEST(ReadAheadBufferTest, ClearDropsTheBytesHeld) {
  ReadAheadBuffer buffer;
  ScriptedReads line;
  line.script = {"OLD", "N"};
  EXPECT_EQ(buffer.readByte(0, std::ref(line)), 'O');
  // L and D are still held here.
  buffer.clear();
  EXPECT_EQ(buffer.readByte(0, std::ref(line)), 'N');
  EXPECT_EQ(buffer.readByte(0, std::ref(line)), -1);
}

}  // namespace

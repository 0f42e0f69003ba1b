#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// A pseudo-terminal for line tests: the program under test opens slavePath()
// as its serial port, the test (or a peer thread) plays the other end on the
// master. Write to the master only after the slave has been opened raw, or the
// slave's default line discipline echoes and translates what it gets.
class PtyPair {
 public:
  // Opens a master (posix_openpt, grantpt, unlockpt); throws std::runtime_error.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int masterFd() const { return master_; }

  // Writes every byte to the master (what the slave will read).
  void write(std::string_view bytes);
  // What the slave has written: waits up to timeoutMs for the first byte, then
  // takes whatever follows within a short settle time (20 ms).
  std::string readAvailable(int timeoutMs);
  // Exactly n bytes, or fewer if timeoutMs passes first.
  std::string readExactly(std::size_t n, int timeoutMs);
  // Hangs up the peer side: the slave sees a vanished line.
  void closeMaster();
  // Fills the slave-to-master buffer through a slave descriptor of its own
  // (kept open, not locked) while the master reads nothing: a line that does
  // not drain. Returns the number of bytes it took.
  std::size_t jamSlaveOutput();

 private:
  int master_ = -1;
  int jammer_ = -1;
  std::string slavePath_;
};

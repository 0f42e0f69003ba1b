#pragma once
// The inbox's front door: its own thread takes the connections, reads each
// request whole within bounds of time and size (the head, then the body), and
// only then hands it to a worker that answers it; the connection then comes
// back for its next request. A slow or silent client costs a few bytes and a
// place in an epoll set, never a worker, and one peer address holds at most a
// share of the connections and of the workers, so that neither a few slow
// clients nor one busy address keep the others out.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "inbox/http_request_reader.h"
#include "line/peer_limit.h"
#include "line/tcp_listener.h"

namespace nebhost {

struct HttpGuardOptions {
  int perPeer = 16;               // connections of one peer address at once
  int maxConnections = 256;       // of all peers: well inside the default limit of 1024 descriptors
  int workers = 4;                // requests answered at once; one peer at most half of them
  std::int64_t headMs = 10000;    // from a connection, or the end of its last answer, to its whole head
  std::int64_t bodyMs = 10000;    // from the head to the whole body
  std::int64_t answerMs = 60000;  // to write one answer
  RequestReader::Limits limits;
};

class HttpGuard {
 public:
  // Answers one whole request (head and body, bounded) on the connection `fd`,
  // writing all of its answer by `deadlineMs` (steady clock); true when the
  // connection may carry another request.
  // `last`: the connection is closed after this answer, which should say so.
  using Answer = std::function<bool(int fd, const std::string& request, const std::string& peer,
                                    std::int64_t deadlineMs, bool last)>;

  // Serves the connections of `listener` until destroyed.
  HttpGuard(std::unique_ptr<TcpListener> listener, const HttpGuardOptions& options, Answer answer);
  ~HttpGuard();
  HttpGuard(const HttpGuard&) = delete;
  HttpGuard& operator=(const HttpGuard&) = delete;

  const TcpListener& listener() const { return *listener_; }

 private:
  struct Connection;
  using Owned = std::unique_ptr<Connection>;

  void run();
  void work();
  // False when the listener must rest a moment (the process is out of descriptors).
  bool accept(std::int64_t nowMs);
  void read(Owned& c, std::int64_t nowMs);
  void handOver(Owned c);
  void close(Owned c);
  void watch(Connection& c);
  void takeBack(std::int64_t nowMs);

  std::unique_ptr<TcpListener> listener_;
  const HttpGuardOptions options_;
  Answer answer_;
  PeerLimit peers_;
  int epoll_ = -1;
  int wake_ = -1;  // an eventfd: the stop, or a connection given back

  // The guard thread's own: the connections it reads.
  std::unordered_map<int, Owned> reading_;

  std::mutex mutex_;
  std::condition_variable ready_;
  bool stop_ = false;
  std::deque<Owned> queue_;                         // whole requests waiting for a worker
  std::vector<Owned> back_;                         // connections given back by the workers
  std::unordered_map<std::string, int> answering_;  // requests of each peer with a worker
  std::unordered_set<int> answering_fds_;           // their connections
  int open_ = 0;                                    // connections at once

  std::thread thread_;
  std::vector<std::thread> workers_;
};

}  // namespace nebhost

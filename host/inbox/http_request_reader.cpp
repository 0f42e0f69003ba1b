#include "inbox/http_request_reader.h"

#include <cctype>

namespace nebhost {

namespace {

constexpr std::size_t maxChunkSizeLine = 1024;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

RequestReader::State RequestReader::refuse(int status, std::string reason) {
  status_ = status;
  reason_ = std::move(reason);
  in_.clear();
  return state_ = State::Refused;
}

RequestReader::State RequestReader::feed(std::string_view bytes) {
  if (state_ != State::More) return state_;
  in_.append(bytes);
  if (!headRead() && readHead() != State::More) return state_;
  if (!headRead()) return state_;
  return chunked_ ? readChunks() : readBody();
}

bool RequestReader::wantsContinue() {
  const bool wanted = continueWanted_ && state_ == State::More;
  continueWanted_ = false;
  return wanted;
}

void RequestReader::next() {
  state_ = State::More;
  request_.clear();
  headEnd_ = std::string::npos;
  chunked_ = continueWanted_ = false;
  bodyLength_ = 0;
  body_.clear();
  chunk_ = Chunk::Size;
  chunkLeft_ = 0;
  status_ = 0;
  reason_.clear();
}

RequestReader::State RequestReader::readHead() {
  // Blank lines before a request are allowed (a client's CR LF after a body).
  while (in_.rfind("\r\n", 0) == 0) in_.erase(0, 2);
  const std::size_t end = in_.find("\r\n\r\n");
  if ((end == std::string::npos ? in_.size() : end + 4) > limits_.maxHead)
    return refuse(431, "a request head of more than " + std::to_string(limits_.maxHead) + " bytes");
  if (end == std::string::npos) return State::More;

  const std::string_view head(in_.data(), end + 2);
  std::size_t at = head.find("\r\n");
  request_.assign(head.substr(0, at + 2));  // the request line
  if (request_.size() <= 2) return refuse(400, "no request line");
  bool hasLength = false;
  for (at += 2; at < head.size();) {
    const std::size_t lineEnd = head.find("\r\n", at);
    const std::string_view line = head.substr(at, lineEnd - at);
    at = lineEnd + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return refuse(400, "a header line without a name");
    const std::string_view name = line.substr(0, colon);
    // A blank before the colon or at the start (an old folded line) would let two readers see two requests.
    for (char c : name)
      if (c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x21 || c == 0x7f)
        return refuse(400, "a header name with a blank or a control character");
    const std::string key = lower(name);
    const std::string_view value = trim(line.substr(colon + 1));
    if (key == "content-length") {
      if (value.empty() || value.size() > 18) return refuse(400, "a Content-Length that is not a number");
      std::size_t length = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return refuse(400, "a Content-Length that is not a number");
        length = length * 10 + static_cast<std::size_t>(c - '0');
      }
      if (hasLength && length != bodyLength_) return refuse(400, "two Content-Lengths");
      hasLength = true;
      bodyLength_ = length;
    } else if (key == "transfer-encoding") {
      if (lower(value) != "chunked") return refuse(501, "a transfer coding other than chunked");
      if (chunked_) return refuse(400, "two Transfer-Encodings");
      chunked_ = true;
      continue;  // the body is handed on decoded, with its length
    } else if (key == "expect") {
      if (lower(value) != "100-continue") return refuse(417, "an expectation other than 100-continue");
      continueWanted_ = true;
      continue;  // answered here
    }
    request_.append(line);
    request_.append("\r\n");
  }
  if (hasLength && chunked_) return refuse(400, "both Content-Length and Transfer-Encoding");
  if (bodyLength_ > limits_.maxBody)
    return refuse(413,
                  "a body of " + std::to_string(bodyLength_) + " bytes, more than " + std::to_string(limits_.maxBody));
  in_.erase(0, end + 4);
  headEnd_ = request_.size();
  if (!chunked_) request_.append("\r\n");
  return State::More;
}

RequestReader::State RequestReader::readBody() {
  if (in_.size() < bodyLength_) return State::More;
  continueWanted_ = false;
  request_.append(in_, 0, bodyLength_);
  in_.erase(0, bodyLength_);
  return state_ = State::Done;
}

RequestReader::State RequestReader::readChunks() {
  for (;;) {
    switch (chunk_) {
      case Chunk::Size: {
        const std::size_t end = in_.find("\r\n");
        if (end == std::string::npos) {
          if (in_.size() > maxChunkSizeLine) return refuse(400, "a chunk size line without its end");
          return State::More;
        }
        std::size_t size = 0, digits = 0;
        for (; digits < end && std::isxdigit(static_cast<unsigned char>(in_[digits])); ++digits) {
          if (digits == 15) return refuse(413, "a chunk of more than " + std::to_string(limits_.maxBody) + " bytes");
          const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(in_[digits])));
          size = size * 16 + static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        if (digits == 0 || (digits < end && in_[digits] != ';' && in_[digits] != ' ' && in_[digits] != '\t'))
          return refuse(400, "a chunk size that is not a hexadecimal number");
        if (body_.size() + size > limits_.maxBody)
          return refuse(413, "a body of more than " + std::to_string(limits_.maxBody) + " bytes");
        in_.erase(0, end + 2);
        chunkLeft_ = size;
        chunk_ = size == 0 ? Chunk::Trailer : Chunk::Data;
        break;
      }
      case Chunk::Data: {
        const std::size_t n = std::min(chunkLeft_, in_.size());
        body_.append(in_, 0, n);
        in_.erase(0, n);
        chunkLeft_ -= n;
        if (chunkLeft_ > 0) return State::More;
        chunk_ = Chunk::DataEnd;
        break;
      }
      case Chunk::DataEnd:
        if (in_.size() < 2) return State::More;
        if (in_.compare(0, 2, "\r\n") != 0) return refuse(400, "a chunk without its line end");
        in_.erase(0, 2);
        chunk_ = Chunk::Size;
        break;
      case Chunk::Trailer: {
        // Trailer fields are read and dropped; they count against the head's bound.
        const std::size_t end = in_.find("\r\n");
        if (end == std::string::npos) {
          if (headEnd_ + in_.size() > limits_.maxHead) return refuse(431, "trailer fields past the head's bound");
          return State::More;
        }
        headEnd_ += end + 2;
        if (headEnd_ > limits_.maxHead) return refuse(431, "trailer fields past the head's bound");
        in_.erase(0, end + 2);
        if (end != 0) break;
        continueWanted_ = false;
        request_.append("Content-Length: " + std::to_string(body_.size()) + "\r\n\r\n");
        request_.append(body_);
        body_.clear();
        return state_ = State::Done;
      }
    }
  }
}

}  // namespace nebhost

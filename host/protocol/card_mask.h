#pragma once
// Card numbers never leave the host in the clear: every text the host stores,
// logs or traces goes through these first. The rule is by content, not by
// position, so that a frame shifted by a noise byte or missing one is masked
// as well as a good one. See card_mask.cpp for the rule in full.

#include <cstddef>
#include <string>
#include <string_view>

namespace nebhost {

// Every run of 12 or more digits (the card field's separators, blank, '-', '.' and
// '+', and noise bytes, control bytes, DEL and 128 up, between the digits allowed)
// keeps only its last four digits; the others become '*', the bytes between them
// stay. A run that opens with the fixed lead of a record keeps the lead, the
// account and the sequence readable and is judged on what follows them.
// `continuesLongRun`: the text goes on a run already judged long (a trace cut
// in the middle of it), so its first run is masked whatever its length.
// `endsInLongRun`, when given: set to whether the text ends in a run that was
// masked (only separators and noise after it), which the next text may go on.
std::string maskCardDigits(std::string_view text, bool continuesLongRun = false, bool* endsInLongRun = nullptr);

// A record (prefix, code, data; no check character). `layoutVerified`: its check
// character, prefix and code were found good, so the positions can be trusted: the 32
// characters of prefix and code stay readable and the data is masked by content; the
// data of a card record (0303) keeps its last four digits and its separators, every
// other byte of it becomes '*'. Any other record (a frame that did not check, a piece
// of one) keeps the record lead with the account and the sequence when it opens with
// them, and no digit of what follows them, whatever lies between the digits; any other
// byte that touches such a digit becomes '*' as well, since a digit changed by one
// flipped bit can be read back from the byte it became.
std::string maskRecord(std::string_view record, bool layoutVerified);

// What masking one piece of the line leaves for the next piece.
struct LineMaskState {
  bool longRun = false;   // the piece ended inside a masked long run of digits
  bool cutFrame = false;  // a frame that did not check was cut by a line end: its rest may follow
  // The other direction saw such a cut: a line that opens with digits may be the echo of
  // the rest.
  bool echoOfCut = false;
  std::size_t cuts = 0;  // frames cut so far
};

// Masks one complete piece of the line (frames, commands, replies), line by line
// (a line ends at CR or LF): a record frame (record, check character, CR) whose
// check character and layout are good keeps its prefix and code readable. A line
// that holds the record lead otherwise is a frame that did not check, masked as
// maskRecord masks one; when the line does not end with a check character (a byte
// from 128 up), a noise CR or LF cut the frame, and the next line with digits is
// its rest, masked the same way. The check character of a card frame, and of a
// frame that did not check, becomes '*': it would give away the sum of the digits
// masked.
// Anything else is masked by content, and a line that opens with digits goes on a
// masked run that ended the line before.
std::string maskLinePiece(std::string_view piece, LineMaskState* state = nullptr);

// Masks a stream that arrives in arbitrary pieces (the bytes of a trace) on
// whole lines: a line that holds a digit is held until its line end, so that no
// run of digits and no frame is judged on a part of it.
class StreamMask {
 public:
  static constexpr std::size_t holdLimit = 1024;

  // Adds bytes; returns what is ready to be written, masked (may be empty).
  std::string add(std::string_view bytes);
  // What is held back, masked. `all`: everything (the line is done); else all but
  // a last line that holds a digit, which may go on in the next bytes.
  std::string flush(bool all);
  bool holding() const { return !pending_.empty(); }
  // How many frames that did not check a line end cut so far.
  std::size_t framesCut() const { return state_.cuts; }
  // The other direction cut one: a line that opens with digits may be the echo of its rest.
  void echoOfCutFrame() { state_.echoOfCut = true; }

 private:
  std::string emit(std::size_t end);
  // Where the held bytes can be cut: after the last line end, or in the last line before
  // its first digit (at its last control byte there, unless `anywhere`).
  std::size_t readyEnd(bool anywhere) const;

  std::string pending_;
  // In pending_: where its last line starts, one past the last control byte of that line
  // before its first digit, and that digit (npos: none yet).
  std::size_t lineStart_ = 0, afterControl_ = 0, firstDigit_ = std::string::npos;
  LineMaskState state_;
};

}  // namespace nebhost

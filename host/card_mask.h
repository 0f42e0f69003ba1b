#pragma once
// Card numbers never leave the host in the clear: every text the host stores,
// logs or traces goes through these first. The rule is by content, not by
// position, so that a frame shifted by a noise byte or missing one is masked
// as well as a good one. See card_mask.cpp for the rule in full.

#include <cstddef>
#include <string>
#include <string_view>

namespace nebhost {

// Every run of 12 or more digits (blanks, dashes and noise bytes, control bytes,
// DEL and 128 up, between the digits allowed) keeps only its last four digits;
// the others become '*', the bytes between them stay. A run that opens with the
// fixed lead of a record keeps the lead, the account and the sequence readable
// and is judged on what follows them.
// `continuesLongRun`: the text goes on a run already judged long (a trace cut
// in the middle of it), so its first run is masked whatever its length.
// `endsInLongRun`, when given: set to whether the text ends in a run that was
// masked (only blanks and noise after it), which the next text may go on.
std::string maskCardDigits(std::string_view text, bool continuesLongRun = false, bool* endsInLongRun = nullptr);

// A record (prefix, code, data; no check character). `layoutVerified`: its check
// character, prefix and code were found good, so the positions can be trusted:
// the 32 characters of prefix and code stay readable, the data is masked by
// content, and the data of a card record (0303) keeps no more than its last four
// digits whatever their grouping. Unverified records are masked by content alone,
// and one that does not open with the record lead (a piece of a frame) keeps no
// more than four digits of any run.
std::string maskRecord(std::string_view record, bool layoutVerified);

// Masks a stream that arrives in arbitrary pieces (the bytes of a trace) on
// whole pieces: bytes are held until a control byte ends what came before it (a
// line end, when digits touch it), so no run of digits is judged on half its
// length.
class StreamMask {
 public:
  static constexpr std::size_t holdLimit = 1024;

  // Adds bytes; returns what is ready to be written, masked (may be empty).
  std::string add(std::string_view bytes);
  // What is held back, masked. `all`: everything (the line is done); else all but
  // a run of digits at the end, which may go on in the next bytes.
  std::string flush(bool all);
  bool holding() const { return !pending_.empty(); }

 private:
  std::string emit(std::size_t end);

  std::string pending_;
  bool longRun_ = false;  // what was written last ended inside a long run of digits
};

// Masks one complete piece of the line (frames, commands, replies), line by line
// (a line ends at CR or LF): a record frame (record, check character, CR) whose
// check character and layout are good keeps its prefix and code readable;
// anything else is masked by content, and a line that opens with digits goes on a
// masked run that ended the line before. `endsInLongRun`, when given: whether the
// piece ends in such a run.
std::string maskLinePiece(std::string_view piece, bool continuesLongRun = false, bool* endsInLongRun = nullptr);

}  // namespace nebhost

#include "platform/terminal/cp437_glyph.h"

#include "common/cp437.h"
#include "common/utf8.h"

namespace {

// ASCII look-alikes of 0x00-0x1F, 0x7F and 0x80-0xFF (the last as 0x7F + 1..).
constexpr char kLowAscii[] = " @@v****#o#mfdd*><|!PS_|^v><L-^v^";
constexpr char kHighAscii[] =
    "CueaaaaceeeiiiAA"   // 0x80
    "EaAooouuyOUcLYPf"   // 0x90
    "aiounNao?--24!<>"   // 0xA0
    "###|++++++|+++++"   // 0xB0
    "++++-++++++++=++"   // 0xC0
    "+++++++++++#####"   // 0xD0
    "aBrpSsutFTOd8pen"   // 0xE0
    "=+><()/=o..Vn2# ";  // 0xF0

}  // namespace

char cp437ToAscii(std::uint8_t ch) {
  if (ch < 0x20) return kLowAscii[ch];
  if (ch == 0x7F) return kLowAscii[32];
  if (ch >= 0x80) return kHighAscii[ch - 0x80];
  return static_cast<char>(ch);
}

void appendCp437Glyph(std::string& out, std::uint8_t ch, bool utf8) {
  if (!utf8 || (ch >= 0x20 && ch < 0x7F)) {
    out.push_back(cp437ToAscii(ch));
    return;
  }
  common::appendUtf8(out, common::cp437ToUnicode(ch));
}

#include "inbox/html.h"

#include <gtest/gtest.h>

#include "inbox/inbox_token.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace nebhost {
namespace {

TEST(HtmlEscape, MarkupQuotesControlsAndBrokenUtf8BecomeText) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Plain text 123", "Plain text 123"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a & b", "a &amp; b"},
      {"&amp;", "&amp;amp;"},
      {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"O'Brien", "O&#39;Brien"},
      {"Ünïcode ½ ░", "Ünïcode ½ ░"},
      {std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"bell\x07 esc\x1B del\x7F", "bell\xEF\xBF\xBD esc\xEF\xBF\xBD del\xEF\xBF\xBD"},
      {"tab\tline\n", "tab\tline\n"},
      {"\xC3", "\xEF\xBF\xBD"},  // cut short
      {"\xC0\xBC"
       "script",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "script"},                                                                // overlong '<'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(htmlEscape(c.in), c.out) << c.in;
}

TEST(UrlEncode, OnlyUnreservedCharactersStay) {
  EXPECT_EQ(urlEncode("2024-05-01 12:00"), "2024-05-01%2012%3A00");
  EXPECT_EQ(urlEncode("a&b=c?d#e/f\"<"), "a%26b%3Dc%3Fd%23e%2Ff%22%3C");
  EXPECT_EQ(urlEncode("Az09-._~"), "Az09-._~");
  EXPECT_EQ(urlEncode("\xC3\xBC"), "%C3%BC");
}

class TokenFile : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    char pattern[] = "/tmp/neb_token_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const std::string& text, mode_t mode) {
    auto path = (dir / name).string();
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
};

const std::string hexToken = "3f9a0c27e4b15d8602ac7f31e9b04d5c";  // openssl rand -hex 16

TEST_F(TokenFile, FirstLineOfAPrivateFileIsTheToken) {
  EXPECT_EQ(readTokenFile(write("t", hexToken + "\nsecond line\n", 0600)).value(), hexToken);
  EXPECT_EQ(readTokenFile(write("crlf", hexToken + "\r\n", 0400)).value(), hexToken);
  EXPECT_EQ(readTokenFile(write("bare", hexToken, 0600)).value(), hexToken);
}

// A token must hold 128 bits, as far as its length and its alphabet tell.
TEST_F(TokenFile, ATokenOfFewerThan128BitsIsRefused) {
  const struct {
    const char* token;
    bool taken;
  } cases[] = {
      {"3f9a0c27e4b15d8602ac7f31e9b04d5c", true},           // 32 hexadecimal digits: 128 bits
      {"3f9a0c27e4b15d8602ac7f31e9b04d5", false},           // 31: 124
      {"3F9A0C27E4B15D8602AC7F31E9B04D5C", true},           // upper-case hexadecimal
      {"Vq3xZ0rT8bLk2mWc9yHs4P", true},                     // 22 letters and digits: 131
      {"Vq3xZ0rT8bLk2mWc9yHs4", false},                     // 21: 125
      {"q+3x/0rT8bLk2mWc9yHs4P==", true},                   // base 64 with its padding
      {"0123456789012345678901234567890123456789", true},   // 40 decimal digits: 132
      {"01234567890123456789012345678901234567", false},    // 38: 126
      {"abababababababababababababababababababab", false},  // two characters, however many
      {"0123456789abcdef", false},                          // the shortest token taken before: 64 bits
  };
  for (const auto& c : cases) {
    const std::string path = write("strength", std::string(c.token) + "\n", 0600);
    if (c.taken) {
      EXPECT_EQ(readTokenFile(path).value(), c.token);
      continue;
    }
    const auto read = readTokenFile(path);
    ASSERT_FALSE(read) << c.token << " was taken";
    EXPECT_NE(read.error().find("at least 128 are needed"), std::string::npos) << c.token << ": " << read.error();
  }
}

TEST_F(TokenFile, RefusesFilesOthersCanReadAndWeakTokens) {
  const struct {
    const char* name;
    std::string text;
    mode_t mode;
    const char* why;
  } cases[] = {
      {"group", hexToken + "\n", 0640, "open to other users (mode 640)"},
      {"world", hexToken + "\n", 0604, "open to other users (mode 604)"},
      {"short", "0123456789abcde\n", 0600, "at least 128"},
      {"blank", "0123456789 abcdef3f9a0c27e4b15d8602\n", 0600, "without blanks"},
      {"empty", "", 0600, "at least 128"},
      {"control", hexToken + "\x01\n", 0600, "printable"},
  };
  for (const auto& c : cases) {
    const std::string path = write(c.name, c.text, c.mode);
    const auto read = readTokenFile(path);
    ASSERT_FALSE(read) << c.name << " was taken";
    EXPECT_NE(read.error().find(c.why), std::string::npos) << c.name << ": " << read.error();
  }
  EXPECT_FALSE(readTokenFile((dir / "missing").string()));
  EXPECT_FALSE(readTokenFile(dir.string())) << "a folder";
}

TEST(TokenMatches, OnlyTheSameTextMatches) {
  const std::string token = "s3cret-token-0123456789";
  EXPECT_TRUE(tokenMatches(token, token));
  EXPECT_FALSE(tokenMatches("", token));
  EXPECT_FALSE(tokenMatches("s3cret-token-012345678", token)) << "a prefix";
  EXPECT_FALSE(tokenMatches(token + "0", token)) << "longer";
  EXPECT_FALSE(tokenMatches("S3cret-token-0123456789", token)) << "case";
  EXPECT_FALSE(tokenMatches(std::string("s3cret-token-0123456789\0", 24), token)) << "a NUL after it";
}

}  // namespace
}  // namespace nebhost

#pragma once
// Text made safe for an HTML page and for its addresses.

#include <string>
#include <string_view>

namespace nebhost {

// `text` as HTML character data or as a quoted attribute value: & < > " ' become
// entities, control characters other than tab and line feed become U+FFFD, and so
// does any byte that is not part of valid UTF-8, so that no text of an order can
// open a tag, close an attribute or confuse the browser's decoder.
std::string htmlEscape(std::string_view text);

// `text` for a query parameter's value: everything but A-Z a-z 0-9 - . _ ~ percent-encoded.
std::string urlEncode(std::string_view text);

}  // namespace nebhost

#pragma once
#include <optional>
#include <string>

// The nearest that code page 437 comes to a Unicode character it lacks: a
// letter without its accent (Ł L, ź z), the Hungarian double acute as the
// diaeresis (ő ö), a ligature spelt out (Œ OE), a dash or quote as its ASCII
// form (— -, “ "), a sign as its letters (€ EUR, © (C)). It is glibc's
// transliteration in the C.UTF-8 locale, whatever the user's locale (the C
// locale's table lacks the letters), with a few nearer forms of our own.
//
// The CP437 codes of that form; an empty text for a character that is nothing
// to type on its own (a combining accent after its letter, a zero-width
// joiner); nothing when no form comes near (a CJK character, an emoji).
std::optional<std::string> transliterateToCp437(char32_t cp);

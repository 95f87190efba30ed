#pragma once
// The text forms the song search compares: item targets and queries reduced to their letters,
// the two script transliterations of a query, and a substring test over composed characters.
// Built on ICU, so the results do not depend on the locales the machine has installed.

#include <optional>
#include <string>
#include <string_view>

namespace content {

// The letters of `text` (UTF-8, any script; Unicode general category L) with the combining marks
// that belong to them (category M right after a kept letter or mark: vowel signs, accents),
// joined, lower-cased in the root locale, in canonical composed form (NFC). A mark after a dropped
// character goes with it. Invalid bytes count as non-letters. Keeping the marks keeps whole
// characters: without its vowel signs "काला" ("black") would read as "किला" ("fort") does.
std::string lettersLowercased(const std::string& text);

// `text` in canonical composed form (NFC); invalid bytes become U+FFFD.
std::string composedCanonically(const std::string& text);

enum class SearchTransliteration {
  anyToLatin,      // "Any-Latin", forward
  latinToCyrillic  // "Latin-Cyrillic", forward
};

// `text` transliterated, in composed form; absent when the transliterator could not be made.
// Safe from any thread: each transliterator is made once per process and used under its lock.
std::optional<std::string> transliterated(const std::string& text,
                                          SearchTransliteration transliteration);

// Makes both transliterators now instead of on first use (they take a while to build).
void prepareSearchTransliterators();

// Whether `composedTarget` contains `composedQuery` as whole characters: both in composed form,
// a match that ends inside a character (a combining mark follows) does not count. An empty
// query is contained in nothing.
bool containsComposed(std::string_view composedTarget, std::string_view composedQuery);

}  // namespace content

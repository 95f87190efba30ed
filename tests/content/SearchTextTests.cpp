#include <gtest/gtest.h>

#include <thread>

#include "content/SearchText.h"

using namespace content;

TEST(SearchText, LettersAreComposedBeforeTheyAreKept) {
  // A decomposed accent is a mark, not a letter: composing first keeps it with its letter.
  EXPECT_EQ(lettersLowercased("Cafe\xCC\x81 2"), "caf\xC3\xA9");
  EXPECT_EQ(lettersLowercased("ÅNGSTRÖM"), "ångström");
  EXPECT_EQ(lettersLowercased("日本の歌!"), "日本の歌");
  EXPECT_EQ(lettersLowercased("\xFF\xFE bad"), "bad");  // invalid bytes are no letters
}

TEST(SearchText, ContainsComparesWholeComposedCharacters) {
  struct Case {
    const char* target;
    const char* query;
    bool contained;
  };
  const Case cases[] = {
      {"café", "caf", true},
      {"café", "cafe", false},  // no folding of diacritics
      {"café", "é", true},
      {"e\xCC\x81\xCC\x83", "é", false},  // é followed by a combining tilde is another character
      {"café", "", false},                // the empty query is contained in nothing
      {"", "a", false},
      {"happybirthday", "birthday", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(containsComposed(composedCanonically(c.target), composedCanonically(c.query)),
              c.contained)
        << c.target << " / " << c.query;
  }
}

TEST(SearchText, TransliterationsAreSharedSafely) {
  EXPECT_EQ(transliterated("привет", SearchTransliteration::anyToLatin), "privet");
  EXPECT_EQ(transliterated("privet", SearchTransliteration::latinToCyrillic), "привет");
  EXPECT_EQ(transliterated("жара", SearchTransliteration::anyToLatin), "žara");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 200; ++i)
        if (transliterated("привет", SearchTransliteration::anyToLatin) != "privet") ++wrong;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

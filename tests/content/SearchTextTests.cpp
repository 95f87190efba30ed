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

// A letter keeps its marks (vowel signs, accents without a composed form); a mark whose
// character is dropped goes with it.
TEST(SearchText, LettersKeepTheirMarks) {
  struct Case {
    const char* text;
    const char* letters;
  } cases[] = {
      {"हिंदी गाना", "हिंदीगाना"},
      {"काला", "काला"},
      {"किला", "किला"},
      {"x\xCC\x83\xCC\x81!", "x\xCC\x83\xCC\x81"},  // two marks with no composed form
      {"1\xCC\x81"
       "a",
       "a"},  // the digit's accent goes with it
      {"\xCC\x81"
       "a",
       "a"},  // a mark with nothing before it
      {"\u0E40\u0E1E\u0E25\u0E07 \u0E51", "\u0E40\u0E1E\u0E25\u0E07"},  // Thai
  };
  for (const auto& c : cases) EXPECT_EQ(lettersLowercased(c.text), c.letters) << c.text;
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

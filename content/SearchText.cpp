#include "content/SearchText.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>

namespace content {
namespace {

const icu::Normalizer2* composition() {
  static const icu::Normalizer2* normalizer = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? instance : nullptr;
  }();
  return normalizer;
}

icu::UnicodeString composed(const icu::UnicodeString& text) {
  const icu::Normalizer2* normalizer = composition();
  if (!normalizer) return text;
  UErrorCode status = U_ZERO_ERROR;
  if (normalizer->isNormalized(text, status) && U_SUCCESS(status)) return text;
  status = U_ZERO_ERROR;
  icu::UnicodeString result = normalizer->normalize(text, status);
  return U_SUCCESS(status) ? result : text;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string result;
  text.toUTF8String(result);
  return result;
}

// One transliterator, made on first use; ICU's transliterators are not safe to share unlocked.
class LockedTransliterator {
 public:
  explicit LockedTransliterator(const char* id) {
    UErrorCode status = U_ZERO_ERROR;
    transliterator_.reset(
        icu::Transliterator::createInstance(icu::UnicodeString(id), UTRANS_FORWARD, status));
    if (U_FAILURE(status)) transliterator_.reset();
  }
  std::optional<icu::UnicodeString> apply(icu::UnicodeString text) const {
    if (!transliterator_) return std::nullopt;
    std::lock_guard lock(mutex_);
    transliterator_->transliterate(text);
    return text;
  }

 private:
  std::unique_ptr<icu::Transliterator> transliterator_;
  mutable std::mutex mutex_;
};

// Never destroyed: a search still running on a worker when the program ends must find them.
const LockedTransliterator& transliterator(SearchTransliteration kind) {
  static const auto* toLatin = new LockedTransliterator("Any-Latin");
  static const auto* toCyrillic = new LockedTransliterator("Latin-Cyrillic");
  return kind == SearchTransliteration::anyToLatin ? *toLatin : *toCyrillic;
}

bool isCombiningMark(UChar32 code) {
  return (U_GET_GC_MASK(code) & U_GC_M_MASK) != 0;
}

}  // namespace

std::string lettersLowercased(const std::string& text) {
  icu::UnicodeString source = composed(icu::UnicodeString::fromUTF8(text));
  icu::UnicodeString letters;
  bool keeping = false;  // whether the character the next mark belongs to was kept
  for (int32_t at = 0; at < source.length();) {
    UChar32 code = source.char32At(at);
    if ((U_GET_GC_MASK(code) & U_GC_L_MASK) != 0)
      keeping = true;
    else if (!isCombiningMark(code))
      keeping = false;
    if (keeping) letters.append(code);
    at += U16_LENGTH(code);
  }
  letters.toLower(icu::Locale::getRoot());
  return utf8(composed(letters));
}

std::string composedCanonically(const std::string& text) {
  return utf8(composed(icu::UnicodeString::fromUTF8(text)));
}

std::optional<std::string> transliterated(const std::string& text,
                                          SearchTransliteration transliteration) {
  auto result = transliterator(transliteration).apply(icu::UnicodeString::fromUTF8(text));
  if (!result) return std::nullopt;
  return utf8(composed(*result));
}

void prepareSearchTransliterators() {
  transliterator(SearchTransliteration::anyToLatin);
  transliterator(SearchTransliteration::latinToCyrillic);
}

bool containsComposed(std::string_view composedTarget, std::string_view composedQuery) {
  if (composedQuery.empty()) return false;
  for (std::size_t at = composedTarget.find(composedQuery); at != std::string_view::npos;
       at = composedTarget.find(composedQuery, at + 1)) {
    auto end = static_cast<int32_t>(at + composedQuery.size());
    auto length = static_cast<int32_t>(composedTarget.size());
    if (end == length) return true;
    UChar32 next = 0;
    U8_NEXT(composedTarget.data(), end, length, next);
    if (next < 0 || !isCombiningMark(next)) return true;
  }
  return false;
}

}  // namespace content

/*
 * Measures and draws a single line of UTF-8 text. Both entry points decode the text to code
 * points, have fontconfig pick a font file and open it with FreeType for the length of the call.
 * Width is the plain sum of pen advances, without kerning, and drawing moves the pen by the same
 * advances, so the measured cut and the drawn line agree. Glyphs are rendered one at a time and
 * passed to the context as coverage masks.
 */
#include "platform/graphics/TextDrawer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

namespace graphics {

namespace {

// The lead byte gives the sequence length, and each following byte adds six bits: E2 80 A6 starts
// as 2, becomes 80 and ends as 2026 (hex). A bad lead byte, a sequence cut short or a wrong
// continuation byte rejects the whole text.
std::optional<std::u32string> decodeUTF8(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!length || i + length > text.size()) return std::nullopt;
    char32_t code = length == 1 ? c : c & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 2) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    // One line: breaks and tabs are spaces.
    if (code == '\n' || code == '\r' || code == '\t') code = ' ';
    out.push_back(code);
    i += length;
  }
  return out;
}

struct FontFile {
  std::string path;
  int index = 0;
};

// fontconfig's configuration is shared by the process; matching is serialised.
std::optional<FontFile> matchFont(const TextStyle& style) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  static bool initialised = FcInit();
  if (!initialised) return std::nullopt;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(style.family.c_str()));
  int weight = style.weight == FontWeight::bold       ? FC_WEIGHT_BOLD
               : style.weight == FontWeight::semibold ? FC_WEIGHT_DEMIBOLD
                                                      : FC_WEIGHT_REGULAR;
  FcPatternAddInteger(pattern, FC_WEIGHT, weight);
  FcPatternAddDouble(pattern, FC_PIXEL_SIZE, style.pixelSize);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitutions must come before the match: they add the configured aliases and fill in
  // unset properties. FcFontMatch then picks the closest font, which may be of another family.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return std::nullopt;
  std::optional<FontFile> file;
  FcChar8* path = nullptr;
  int index = 0;
  if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // The path belongs to `match`, so it is copied before the pattern is destroyed.
    file = FontFile{reinterpret_cast<const char*>(path), index};
  }
  FcPatternDestroy(match);
  return file;
}

// A face at the style's size, with its library; released together.
class Face {
 public:
  explicit Face(const TextStyle& style) {
    auto file = matchFont(style);
    // Written as a negated comparison so that NaN is refused too. Each early return leaves face_
    // null, which callers must test through get() before using the other methods.
    if (!file || !(style.pixelSize > 0) || style.pixelSize > 2048) return;
    if (FT_Init_FreeType(&library_)) {
      library_ = nullptr;
      return;
    }
    if (FT_New_Face(library_, file->path.c_str(), file->index, &face_)) {
      face_ = nullptr;
      return;
    }
    if (FT_Set_Pixel_Sizes(face_, 0, FT_UInt(std::lround(style.pixelSize)))) {
      FT_Done_Face(face_);
      face_ = nullptr;
    }
  }
  ~Face() {
    // The face goes first, because FT_Done_FreeType also destroys the faces its library still
    // owns.
    if (face_) FT_Done_Face(face_);
    if (library_) FT_Done_FreeType(library_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  FT_Face get() const { return face_; }
  // FreeType gives these metrics in 1/64 pixel, so 1088 is 17 pixels.
  double ascent() const { return face_->size->metrics.ascender / 64.0; }
  // The pen advance of one character, in pixels.
  double advance(char32_t code) const {
    if (FT_Load_Char(face_, code, FT_LOAD_DEFAULT)) return 0;
    return face_->glyph->advance.x / 64.0;
  }
  double width(const std::u32string& text) const {
    double total = 0;
    for (char32_t code : text) total += advance(code);
    return total;
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

constexpr char32_t kEllipsis = U'\u2026';

}  // namespace

double textWidth(const std::string& utf8, const TextStyle& style) {
  auto text = decodeUTF8(utf8);
  Face face(style);
  if (!text || !face.get()) return 0;
  return face.width(*text);
}

bool drawTextLine(ImageContext& context, const std::string& utf8, const Rect& rect,
                  const TextStyle& style) {
  auto text = decodeUTF8(utf8);
  if (!text) return false;
  Face face(style);
  if (!face.get()) return false;
  double available = rect.width();
  if (face.width(*text) > available) {
    // The longest head that leaves room for the ellipsis.
    double ellipsis = face.advance(kEllipsis);
    // With 50 available, an ellipsis of 10 and advances of 12, three characters fit (36 + 10 = 46)
    // and a fourth would not (58). If none fits, the ellipsis stands alone.
    std::u32string head;
    double used = 0;
    for (char32_t code : *text) {
      double next = face.advance(code);
      if (used + next + ellipsis > available) break;
      head.push_back(code);
      used += next;
    }
    while (!head.empty() && head.back() == U' ') head.pop_back();
    head.push_back(kEllipsis);
    *text = std::move(head);
  }
  double baseline = rect.minY() + face.ascent();
  double pen = rect.minX();
  FT_Face ft = face.get();
  for (char32_t code : *text) {
    // A glyph that fails to load is skipped without moving the pen, matching the zero advance it
    // was measured with.
    if (FT_Load_Char(ft, code, FT_LOAD_RENDER)) continue;
    const FT_Bitmap& bitmap = ft->glyph->bitmap;
    int width = int(bitmap.width), height = int(bitmap.rows);
    double left = pen + ft->glyph->bitmap_left;
    // Whatever would pass the rectangle's trailing edge is left out.
    int visible = std::min(width, int(std::floor(rect.maxX() - left)));
    if (visible > 0 && height > 0 && bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      // Copied row by row because the bitmap's pitch may differ from its width, while the mask is
      // packed to the visible columns.
      std::vector<std::uint8_t> mask(std::size_t(visible) * height);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < visible; ++x)
          mask[std::size_t(y) * visible + x] = bitmap.buffer[y * bitmap.pitch + x];
      context.fillMask(mask, visible, height, Point{left, baseline - ft->glyph->bitmap_top},
                       style.color);
    }
    // Reached for glyphs without a bitmap too, so spaces still take up room.
    pen += ft->glyph->advance.x / 64.0;
  }
  return true;
}

}  // namespace graphics

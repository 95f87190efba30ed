// The processing card's texts and the positional formats behind them.
#include <gtest/gtest.h>

#include "flow/FlowTexts.h"
#include "flow/GeneratingFaceView.h"
#include "tests/flow/ScreenSupport.h"
#include "ui/KitResources.h"

namespace {

// Each row pins one rule of the formatter. A numbered placeholder picks its argument by position,
// so {"1", "4"} in "%2$d faces, face %1$d" puts the 4 first. A placeholder without an argument
// becomes empty text, while %s, a final percent sign and the one in "5% off" stay as written.
TEST(FlowTexts, FillsPositionalAndOrderedPlaceholders) {
  struct Case {
    const char* format;
    QStringList arguments;
    const char* expected;
  };
  const Case cases[] = {
      {"About %@ to make", {"~1 min 1 sec"}, "About ~1 min 1 sec to make"},
      {"Face %d of %d", {"2", "3"}, "Face 2 of 3"},
      {"Face %ld of %lld", {"2", "3"}, "Face 2 of 3"},
      {"%2$d faces, face %1$d", {"1", "4"}, "4 faces, face 1"},
      {"100%% sure, 5% off", {}, "100% sure, 5% off"},
      {"%@ and %@", {"one"}, "one and "},
      {"ends with %", {}, "ends with %"},
      {"%s stays", {"x"}, "%s stays"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(flow::formatted(c.format, c.arguments), QString(c.expected)) << c.format;
}

TEST(GeneratingFaceView, TitleCountsTheFaceBeingMade) {
  flow_test::ensureApplication();
  flow::GeneratingFaceView card;
  const QString format = ui::localized("processingProgress");
  // Before any update the title already shows the format filled with zeros.
  EXPECT_EQ(card.titleLabel()->text(), flow::formatted(format, {"0", "0"}));
  struct Case {
    int current, total;
  };
  for (const Case c : {Case{1, 1}, Case{2, 3}}) {
    card.totalNumberOfFaces = c.total;
    card.currentGeneratingFaceCount = c.current;
    // The two counts are plain fields, so update() follows them before the title is read.
    card.update();
    const QString text = card.titleLabel()->text();
    EXPECT_EQ(text,
              flow::formatted(format, {QString::number(c.current), QString::number(c.total)}));
    // The comparison above would also hold for a format without placeholders, so the numbers
    // themselves are looked for.
    EXPECT_TRUE(text.contains(QString::number(c.current)) &&
                text.contains(QString::number(c.total)))
        << text.toStdString();
  }
}

TEST(GeneratingFaceView, SubtitleMarksTheFirstOccurrenceOnly) {
  flow_test::ensureApplication();
  const QString html = flow::GeneratingFaceView::subtitleHTML("safe & sound, safe again", "safe");
  EXPECT_TRUE(html.contains("line-height:116%"));
  EXPECT_EQ(html.count("<span"), 1);
  // The second "safe" stays outside the span, and the ampersand arrives escaped because the result
  // is HTML.
  EXPECT_TRUE(html.contains("font-weight:600;\">safe</span> &amp; sound, safe again"));
  // Without the substring the text is plain.
  EXPECT_EQ(flow::GeneratingFaceView::subtitleHTML("plain", "absent").count("<span"), 0);
}

}  // namespace

#pragma once
// Headings, titles, feature rows and labels the screens compose.

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <optional>

#include "platform/ui/Widgets.h"
#include "ui/ViewHelpers.h"

namespace ui {

using uikit::ImageView;
using uikit::StackView;
using uikit::View;

// A title over a subtitle, pinned to the view's edges.
class HeadingView : public View {
  Q_OBJECT
 public:
  explicit HeadingView(QWidget* parent = nullptr);
  // Spacing 12, title 34 bold, subtitle 17 regular, both white.
  static HeadingView* makeDefault(QWidget* parent = nullptr);
  // Spacing 4, title 13 semibold, subtitle 11 semibold white at 0.8.
  static HeadingView* makeCompact(QWidget* parent = nullptr);
  StackView* textStackView() const { return textStackView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  QSize sizeHint() const override { return textStackView_->sizeHint(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  StackView* textStackView_;
  QLabel* titleLabel_;
  QLabel* subtitleLabel_;
};

// The navigation or section title with its logo to the right.
class TitleView : public View {
  Q_OBJECT
 public:
  enum class Style { navBar, navBarOld, sectionVivicanto, sectionRap };
  struct StyleMetrics {
    const char* imageName;  // none for navBar
    double fontSize;
    uikit::FontWeight weight;
    double spacing;
    double iconHeight;
    double iconWidth;
  };
  static StyleMetrics metrics(Style style);

  explicit TitleView(QWidget* parent = nullptr);
  Style style() const { return style_; }
  QLabel* titleLabel() const { return titleLabel_; }
  ImageView* imageView() const { return imageView_; }
  double interSpacing() const { return interSpacing_; }
  QSizeF imageSize() const { return imageSize_; }

  virtual void setupLayout();
  virtual void applyStyle(Style style);
  // White when dark, "black" when not; the icon of the given style. `style` stays as it is.
  virtual void applyColorScheme(bool isDark, Style style);

  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;
  // A new text in the title label changes this view's size hint: its holder (the navigation
  // bar) hears it, or a longer title stays cut to the room of the shorter one ("Sett").
  bool event(QEvent* event) override;

 private:
  void place();
  Style style_ = Style::navBar;
  QLabel* titleLabel_;
  ImageView* imageView_;
  double interSpacing_ = 0;
  QSizeF imageSize_;
};

// A checkmark and a title in a row.
class FeatureLabel : public StackView {
  Q_OBJECT
 public:
  explicit FeatureLabel(QWidget* parent = nullptr);
  ImageView* icon() const { return icon_; }
  QLabel* titleLabel() const { return titleLabel_; }

 private:
  ImageView* icon_;
  QLabel* titleLabel_;
};

// A column for feature rows.
class FeatureView : public StackView {
  Q_OBJECT
 public:
  explicit FeatureView(QWidget* parent = nullptr);
};

// A label that draws its text inside insets and counts them into its natural size.
class PaddingLabel : public QLabel {
  Q_OBJECT
 public:
  explicit PaddingLabel(QWidget* parent = nullptr);
  void setPaddingInset(graphics::EdgeInsets insets);
  graphics::EdgeInsets paddingInset() const { return paddingInset_; }

 private:
  graphics::EdgeInsets paddingInset_;
};

// A label whose text a long press offers to copy (or `replacedText` in its place).
class CopyableLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CopyableLabel(QWidget* parent = nullptr);
  std::optional<QString> replacedText;
  // Shows the edit menu (Copy only) at the label's bounds unless it is showing already.
  void showMenuWithSender();
  // Puts `replacedText`, else the text, on the general pasteboard, then shows the menu again.
  void copy();
  bool isMenuVisible() const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QTimer longPress_;
  QPointer<QWidget> menu_;
};

}  // namespace ui

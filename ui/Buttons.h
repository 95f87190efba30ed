#pragma once
// The app's buttons: the themed button (main actions, the round close button), the per-state
// coloured control, the icon-over-title button and the gradient card, with their shared vocabulary.

#include <QAbstractButton>
#include <QLabel>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/ui/Widgets.h"
#include "ui/SmallViews.h"
#include "ui/ViewHelpers.h"

namespace ui {

using uikit::ControlState;

struct ButtonBuilder {
  enum class Theme { primary, secondary, discord, secondaryWhite, blur };

  struct Style {
    enum class Size : uint8_t { large = 0, medium = 1, small = 2 };
    enum class CornerType : uint8_t { rounded = 0, circle = 1 };
    Size size = Size::large;
    CornerType cornerType = CornerType::rounded;

    static Style large(CornerType c) { return {Size::large, c}; }
    static Style medium(CornerType c) { return {Size::medium, c}; }
    static Style small(CornerType c) { return {Size::small, c}; }
    bool operator==(const Style&) const = default;
    // One byte: the size in the top two bits, the corner type in bit 0.
    uint8_t rawValue() const { return uint8_t(uint8_t(size) << 6 | uint8_t(cornerType)); }

    double cornerRadius() const;
    double titleFontSize() const;
    graphics::EdgeInsets contentInsets() const;
  };

  // The layout of an icon-and-title button.
  struct PosytionStyle {
    bool isVertical = true;
    Style horizontalStyle;
    static PosytionStyle vertical() { return {true, {}}; }
    static PosytionStyle horizontal(Style style) { return {false, style}; }
    double cornerRadius() const;
    double titleFontSize() const;
    graphics::EdgeInsets contentInsets() const;
  };

  static QColor backgroundColor(Theme theme);
  static QColor highlightedBackgroundColor(Theme theme);
  static QColor disabledBackgroundColor(Theme theme);
  static QColor titleColor(Theme theme);
  static QColor highlightedTitleColor(Theme theme);
  static QColor disabledTitleColor(Theme theme);
  // The shared 1 x 1 background image of the theme for the normal, highlighted or disabled state.
  static const QImage& backgroundImage(Theme theme, ControlState state);

  std::optional<QImage> image;
  QString title;
  Theme theme = Theme::primary;
  PosytionStyle style;
};

class ThemeButton : public uikit::Button {
  Q_OBJECT
 public:
  using Theme = ButtonBuilder::Theme;
  using Style = ButtonBuilder::Style;

  explicit ThemeButton(QWidget* parent = nullptr);
  // The round close button: "picClear", medium(circle), secondary.
  static ThemeButton* makeCloseButton(QWidget* parent = nullptr);

  Theme theme() const { return theme_; }
  void setTheme(Theme theme);
  Style style() const { return style_; }
  void setStyle(Style style);
  const std::optional<QImage>& image() const { return image_; }
  void setImage(std::optional<QImage> image);
  // The system button's per-state looks stay reachable.
  using uikit::Button::image;
  using uikit::Button::setImage;

  virtual void updateAppearance();
  virtual void updateImage();
  virtual void updateInsets();

 private:
  Theme theme_ = Theme::primary;
  Style style_ = Style::large(Style::CornerType::rounded);
  std::optional<QImage> image_;
};

// A control coloured per state by the caller: background, icon tint and text.
class HighlightedButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit HighlightedButton(QWidget* parent = nullptr);

  std::optional<QColor> backgroundNormalStateColor, backgroundHighlightedStateColor;
  std::optional<QColor> imageTintNormalStateColor, imageTintHighlightedStateColor;
  std::optional<QColor> textNormalStateColor, textHighlightedStateColor;
  double defaultBGHighlightedAlpha = 0.64;
  double defaultImageHighlightedAlpha = 0.8;
  double defaultTextHighlightedAlpha = 0.8;
  // Leading, trailing, top, bottom of the content stack.
  std::vector<EdgeConstraint> stackContraints;
  graphics::EdgeInsets insets;

  uikit::ImageView* backImageView() const { return backImageView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  uikit::ImageView* iconImageView() const { return iconImageView_; }
  uikit::StackView* mainStackView() const { return mainStackView_; }
  uikit::StackView* stackView() const { return stackView_; }

  virtual void updateColors();
  // Acts only when there are exactly four stack constraints.
  virtual void updateInsets();
  virtual void setupLayout();

  void setHighlighted(bool highlighted);
  bool isHighlighted() const { return isDown(); }
  // The background colour shown now (none: no background).
  std::optional<QColor> currentBackgroundColor() const { return background_; }
  std::optional<QColor> currentTextColor() const { return text_; }
  void setCornerRadius(double radius);
  double cornerRadius() const { return radius_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  uikit::ImageView* backImageView_;
  QLabel* titleLabel_;
  uikit::ImageView* iconImageView_;
  uikit::StackView* mainStackView_;
  uikit::StackView* stackView_;
  std::optional<QColor> background_, text_;
  double radius_ = 0;
};

// An icon over a title in the colours of a theme.
class VerticalButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit VerticalButton(QWidget* parent = nullptr);
  ButtonBuilder::Theme theme() const { return theme_; }
  void setTheme(ButtonBuilder::Theme theme);
  ButtonBuilder::PosytionStyle style = ButtonBuilder::PosytionStyle::vertical();
  std::vector<EdgeConstraint> stackContraints;
  graphics::EdgeInsets insets;

  QLabel* titleLabel() const { return titleLabel_; }
  uikit::ImageView* iconImageView() const { return iconImageView_; }
  uikit::StackView* mainStackView() const { return mainStackView_; }
  uikit::StackView* stackView() const { return stackView_; }

  virtual void updateColors();
  virtual void updateInsets();
  virtual void setupLayout();
  void setHighlighted(bool highlighted);
  QColor currentBackgroundColor() const { return background_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* event) override;

 private:
  ButtonBuilder::Theme theme_ = ButtonBuilder::Theme::primary;
  QLabel* titleLabel_;
  uikit::ImageView* iconImageView_;
  uikit::StackView* mainStackView_;
  uikit::StackView* stackView_;
  QColor background_;
  double radius_ = 0;
};

// A large gradient card with a title, a subtitle and an arrow.
class GradientButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit GradientButton(QWidget* parent = nullptr);
  uikit::ImageView* arrowImage() const { return arrowImage_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subtitleLabel() const { return subtitleLabel_; }
  GradientView* gradientView() const { return gradientView_; }
  uikit::StackView* stackView() const { return stackView_; }
  virtual void setupLayout();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override {}
  void resizeEvent(QResizeEvent*) override;

 private:
  uikit::ImageView* arrowImage_;
  QLabel* titleLabel_;
  QLabel* subtitleLabel_;
  GradientView* gradientView_;
  uikit::StackView* stackView_;
};

// A target-action entry point that runs a closure.
class ClosureSleeve {
 public:
  explicit ClosureSleeve(std::function<void()> closure) : closure(std::move(closure)) {}
  void invoke() const {
    if (closure) closure();
  }
  std::function<void()> closure;
};

// A row of a settings list: equal to another when the hashes of their titles are equal.
struct ActionItem {
  QString title;
  std::function<void()> completion;
  std::function<QString()> changeTextCompletion;
  size_t hashValue() const;
  bool operator==(const ActionItem& other) const { return hashValue() == other.hashValue(); }
};

}  // namespace ui

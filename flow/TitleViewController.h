#pragma once
// The base of the flow screens that open with a large title and a short line under it on a black
// screen. Subclasses set the two texts and place their own views below the stack.
#include <QLabel>

#include "platform/ui/Screen.h"
#include "platform/ui/Widgets.h"
#include "ui/Config.h"

namespace flow {

// A label that draws its text smaller, down to `minimumScaleFactor` of its font, until it fits
// its width in at most its number of lines.
class FittingLabel : public QLabel {
  Q_OBJECT
 public:
  explicit FittingLabel(QWidget* parent = nullptr);
  void setBaseFont(const QFont& font);
  // Sets the text and fits it again.
  void setText(const QString& text);
  void setNumberOfLines(int lines);
  double minimumScaleFactor = 0.5;
  // The point size the text is drawn at for the current width.
  double fittedPointSize() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();
  QFont base_;
  int lines_ = 1;
};

class TitleViewController : public uikit::Screen {
  Q_OBJECT
 public:
  explicit TitleViewController(QObject* parent = nullptr);

  const ui::Config::UI config;
  uikit::StackView* textStackView();
  FittingLabel* titleLabel();
  FittingLabel* subtitleLabel();

 protected:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void setupLayout();

 private:
  uikit::StackView* textStackView_ = nullptr;
  FittingLabel* titleLabel_ = nullptr;
  FittingLabel* subtitleLabel_ = nullptr;
};

}  // namespace flow

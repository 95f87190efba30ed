#pragma once
// The card of the processing screen: which face is being made (face n of m) over a short line that
// says the photo stays on the device, with the shield icon.
#include <QLabel>

#include "flow/TitleViewController.h"
#include "platform/ui/Widgets.h"

namespace flow {

class GeneratingFaceView : public QWidget {
  Q_OBJECT
 public:
  explicit GeneratingFaceView(QWidget* parent = nullptr);

  int totalNumberOfFaces = 0;
  int currentGeneratingFaceCount = 0;

  uikit::ImageView* iconImageView();
  FittingLabel* titleLabel();
  QLabel* subtitleLabel();
  uikit::StackView* vStackView();
  uikit::StackView* hStackView();
  // The title from the two counts ("processingProgress" with the current, then the total).
  void update();
  // The subtitle's rich text: "processingProtect" with the first "processingProtectSubstring" in
  // semibold green, lines 116 % high.
  static QString subtitleHTML(const QString& text, const QString& substring);

 protected:
  void resizeEvent(QResizeEvent*) override;

 public:
  QSize sizeHint() const override;

 private:
  uikit::ImageView* iconImageView_ = nullptr;
  FittingLabel* titleLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  uikit::StackView* vStackView_ = nullptr;
  uikit::StackView* hStackView_ = nullptr;
};

}  // namespace flow

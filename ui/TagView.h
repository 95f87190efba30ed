#pragma once
// The small pill-shaped text tag of the song cells and the preview screen: a centred label inside
// the tag's padding, its corners rounded to half its height at every size.

#include <QLabel>

#include "platform/ui/Widgets.h"
#include "ui/Config.h"

namespace ui {

class TagView : public uikit::View {
  Q_OBJECT
 public:
  explicit TagView(QWidget* parent = nullptr);

  const Config::UI config;
  // The padding the label was placed with (the tag's small padding: 3, 8, 3, 8).
  const EdgeInsets insets;
  // Centred, system font 13 semibold; the caller sets its text and colour.
  QLabel* label() const { return label_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* label_;
};

}  // namespace ui

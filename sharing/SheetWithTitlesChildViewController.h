#pragma once
// The base of the bottom-sheet contents that open with a title and a subtitle: the title row
// (for `saved` the title in green, then the "picSaved" icon), the subtitle of at most two lines
// and the close button. Subclasses set the texts and lay out their own content below the
// subtitle (`contentTop()` is where it starts).

#include <QLabel>

#include "platform/ui/Widgets.h"
#include "ui/BottomSheet.h"

namespace sharing {

class SheetWithTitlesChildViewController : public ui::BSChildViewController {
  Q_OBJECT
 public:
  enum class Kind { plain, saved };

  explicit SheetWithTitlesChildViewController(Kind kind, QObject* parent = nullptr);

  Kind kind() const { return kind_; }
  QWidget* titleStack();
  uikit::ImageView* titleIcon();
  QLabel* titleLabel();
  QLabel* subtitleLabel();

 protected:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  virtual void setUpLayout();
  // The y below the subtitle, once laid out.
  int contentTop() const { return contentTop_; }

 private:
  Kind kind_;
  QWidget* titleStack_ = nullptr;
  uikit::ImageView* titleIcon_ = nullptr;
  QLabel* titleLabel_ = nullptr;
  QLabel* subtitleLabel_ = nullptr;
  int contentTop_ = 0;
};

}  // namespace sharing

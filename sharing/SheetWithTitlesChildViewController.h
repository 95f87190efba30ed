#pragma once
// The base of the bottom-sheet contents that open with a title and a subtitle: the title row
// (for `saved` the title in green, then the "picSaved" icon), the subtitle of at most two lines
// and the close button. Subclasses set the texts and lay out their own content below the
// subtitle (`contentTop()` is where it starts).
//
// A sheet child is made in two phases, through `make`: constructed (the kind and the subclass's
// members stored), then its view loaded and laid out (every `setUpLayout` override runs and may
// read them), then bound to its model (`bind`). A base constructor cannot lay out a subclass that
// is not built yet, so the view never loads during construction.

#include <QLabel>
#include <utility>

#include "platform/ui/Widgets.h"
#include "ui/BottomSheet.h"

namespace sharing {

class SheetWithTitlesChildViewController : public ui::BSChildViewController {
  Q_OBJECT
 public:
  enum class Kind { plain, saved };

  explicit SheetWithTitlesChildViewController(Kind kind, QObject* parent = nullptr);

  // Constructs the sheet child, loads and lays out its view, then binds it.
  template <class Sheet, class... Arguments>
  static Sheet* make(Arguments&&... arguments) {
    auto* sheet = new Sheet(std::forward<Arguments>(arguments)...);
    SheetWithTitlesChildViewController* base = sheet;
    base->loadViewIfNeeded();
    base->bind();
    return sheet;
  }

  Kind kind() const { return kind_; }
  QWidget* titleStack();
  uikit::ImageView* titleIcon();
  QLabel* titleLabel();
  QLabel* subtitleLabel();

 protected:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  virtual void setUpLayout();
  // After the view has loaded: subscriptions to the model. Nothing by default.
  virtual void bind() {}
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

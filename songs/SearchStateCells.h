#pragma once
// The two full-page cells of the search: the start cell while nothing has been typed, and the
// empty cell when a typed search found nothing, with its button that asks for the song by e-mail.

#include <QLabel>
#include <functional>
#include <string>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Widgets.h"
#include "ui/Buttons.h"
#include "ui/Registration.h"

namespace songs {

class BeginSearchCell : public uikit::CollectionViewCell {
  Q_OBJECT
 public:
  static constexpr int stackTop = 80;
  explicit BeginSearchCell(QWidget* parent = nullptr);
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subTitleLabel() const { return subTitleLabel_; }
  QWidget* stackView() const { return stackView_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* titleLabel_;
  QLabel* subTitleLabel_;
  QWidget* stackView_;
};

class EmptySearchCell : public uikit::CollectionViewCell {
  Q_OBJECT
 public:
  static constexpr int stackTop = 50;
  explicit EmptySearchCell(QWidget* parent = nullptr);
  uikit::ImageView* imageView() const { return imageView_; }
  uikit::View* icon() const { return icon_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QLabel* subTitleLabel() const { return subTitleLabel_; }
  QWidget* stackView() const { return stackView_; }
  QWidget* encloseStackView() const { return encloseStackView_; }
  ui::ThemeButton* mainButton() const { return mainButton_; }

  // Opens the song-request e-mail: the support address of the settings, the current locale.
  void tapButton();

  // Where the request goes: the desktop's URL opener unless a test installs its own (none: the
  // opener again).
  using URLOpen = std::function<void(const std::string& url)>;
  static void setURLOpen(URLOpen open);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  uikit::ImageView* imageView_;
  uikit::View* icon_;
  QLabel* titleLabel_;
  QLabel* subTitleLabel_;
  QWidget* stackView_;
  QWidget* encloseStackView_;
  ui::ThemeButton* mainButton_;
};

// The typed dequeues of the two cells.
inline EmptySearchCell* dequeueEmptySearchCell(uikit::CollectionView& collection,
                                               uikit::IndexPath indexPath) {
  return ui::dequeueReusableCell<EmptySearchCell>(collection, indexPath);
}
inline BeginSearchCell* dequeueBeginSearchCell(uikit::CollectionView& collection,
                                               uikit::IndexPath indexPath) {
  return ui::dequeueReusableCell<BeginSearchCell>(collection, indexPath);
}

}  // namespace songs

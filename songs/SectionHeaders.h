#pragma once
// The songs list's section headers: a one-line title with an optional text-and-arrow button, a
// styled title over a dimmer subtitle, and both stacked (title block above, button line 20 points
// below). The reusable views wrap the two plain views; the host fills texts, style and action.

#include <QLabel>
#include <functional>
#include <optional>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Widgets.h"
#include "ui/Labels.h"
#include "ui/Registration.h"

namespace songs {

class SongSupplementaryView : public uikit::View {
  Q_OBJECT
 public:
  static constexpr int lineHeight = 24;
  explicit SongSupplementaryView(QWidget* parent = nullptr);

  QLabel* label() const { return label_; }
  uikit::Button* button() const { return button_; }
  // A text shows the button with it as its title; none hides the button.
  void setButtonText(std::optional<QString> text);
  const std::optional<QString>& buttonText() const { return buttonText_; }
  // Run by a tap of the button or of the title, when set.
  std::function<void()> tapCompletion;
  void tapButton();

  QSize sizeHint() const override { return QSize(320, lineHeight); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  QLabel* label_;
  std::optional<QString> buttonText_;
  uikit::Button* button_;
};

class SongMetaSupplementaryView : public uikit::View {
  Q_OBJECT
 public:
  explicit SongMetaSupplementaryView(QWidget* parent = nullptr);
  ui::TitleView* titleLabel() const { return titleLabel_; }
  QLabel* subTitleLabel() const { return subTitleLabel_; }
  // The title block's own height (its stack sits at the bottom of any extra height).
  int blockHeight(int width) const;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ui::TitleView* titleLabel_;
  QLabel* subTitleLabel_;
};

class SongSupplementaryReusableView : public uikit::CollectionReusableView {
  Q_OBJECT
 public:
  explicit SongSupplementaryReusableView(QWidget* parent = nullptr);
  SongSupplementaryView* supplementaryView() const { return supplementaryView_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  SongSupplementaryView* supplementaryView_;
};

class SongMetaSupplementaryReusableView : public uikit::CollectionReusableView {
  Q_OBJECT
 public:
  explicit SongMetaSupplementaryReusableView(QWidget* parent = nullptr);
  SongMetaSupplementaryView* supplementaryView() const { return supplementaryView_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  SongMetaSupplementaryView* supplementaryView_;
};

class SongCombinedSupplementaryReusableView : public uikit::CollectionReusableView {
  Q_OBJECT
 public:
  static constexpr int spacing = 20;
  explicit SongCombinedSupplementaryReusableView(QWidget* parent = nullptr);
  SongSupplementaryView* supplementaryView() const { return supplementaryView_; }
  SongMetaSupplementaryView* metaSupplementaryView() const { return metaSupplementaryView_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  SongSupplementaryView* supplementaryView_;
  SongMetaSupplementaryView* metaSupplementaryView_;
};

// The typed dequeues of the three headers.
inline SongSupplementaryReusableView* dequeueSongSupplementaryView(
    uikit::CollectionView& collection, const QString& kind, uikit::IndexPath indexPath) {
  return ui::dequeueReusableSupplementaryView<SongSupplementaryReusableView>(collection, kind,
                                                                             indexPath);
}
inline SongMetaSupplementaryReusableView* dequeueSongMetaSupplementaryView(
    uikit::CollectionView& collection, const QString& kind, uikit::IndexPath indexPath) {
  return ui::dequeueReusableSupplementaryView<SongMetaSupplementaryReusableView>(collection, kind,
                                                                                 indexPath);
}
inline SongCombinedSupplementaryReusableView* dequeueSongCombinedSupplementaryView(
    uikit::CollectionView& collection, const QString& kind, uikit::IndexPath indexPath) {
  return ui::dequeueReusableSupplementaryView<SongCombinedSupplementaryReusableView>(
      collection, kind, indexPath);
}

}  // namespace songs

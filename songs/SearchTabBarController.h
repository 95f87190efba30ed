#pragma once
// The main tab bar with the song search in its navigation bar: normally the title view on the left
// and the rounded search button on the right (Song tab only); in search mode the search bar (a
// line edit with its own cancel button) on the left and nothing on the right. The songs screen is
// told when search mode starts and ends and listens to the search bar.

#include <QLineEdit>
#include <QPointer>

#include "platform/ui/Widgets.h"
#include "shell/Tabs.h"
#include "songs/models/SearchModes.h"

namespace songs {

class SearchTabBarControllerDelegate {
 public:
  virtual ~SearchTabBarControllerDelegate() = default;
  virtual void didStartSearch() = 0;
  virtual void didEndSearch() = 0;
};

class SearchBarDelegate {
 public:
  virtual ~SearchBarDelegate() = default;
  virtual void searchBarTextDidChange(const QString& text) = 0;
  virtual void searchBarSearchButtonClicked() = 0;
  virtual void searchBarCancelButtonClicked() = 0;
};

// The image and the title on the named colour "secondary", corners rounded by 16.
class SearchButtonView : public uikit::View {
  Q_OBJECT
 public:
  static constexpr double radius = 16;
  explicit SearchButtonView(QWidget* parent = nullptr);
  uikit::ImageView* imageView() const { return imageView_; }
  QLabel* titleLabel() const { return titleLabel_; }
  QSize sizeHint() const override;

 signals:
  void tapped();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  uikit::ImageView* imageView_;
  QLabel* titleLabel_;
};

// The search field and its cancel button, as wide as the bar allows.
class SearchBar : public uikit::View {
  Q_OBJECT
 public:
  explicit SearchBar(QWidget* parent = nullptr);
  QLineEdit* textField() const { return textField_; }
  uikit::Button* cancelButton() const { return cancelButton_; }
  QString text() const { return textField_->text(); }
  void setText(const QString& text);
  void becomeFirstResponder();
  void resignFirstResponder();
  // Not owned; the songs screen.
  void setDelegate(SearchBarDelegate* delegate, QObject* lifetime);
  SearchBarDelegate* delegate() const { return delegateLifetime_ ? delegate_ : nullptr; }
  QSize sizeHint() const override;

 signals:
  // The field lost the keyboard (after the search key, a scroll or a tap elsewhere).
  void didEndEditing();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLineEdit* textField_;
  uikit::Button* cancelButton_;
  SearchBarDelegate* delegate_ = nullptr;
  QPointer<QObject> delegateLifetime_;
};

class SearchTabBarController : public shell::DefaultTabBarController {
  Q_OBJECT
 public:
  // The tabs' screens are the screens'.
  explicit SearchTabBarController(shell::AppScreens screens,
                                  std::shared_ptr<Clock> clock = Clock::system(),
                                  QObject* parent = nullptr);
  ~SearchTabBarController() override;

  // Not owned; the songs screen, for as long as `lifetime` lives.
  void setSearchDelegate(SearchTabBarControllerDelegate* delegate, QObject* lifetime);
  SearchTabBarControllerDelegate* searchDelegate() const;
  SearchButtonView* searchButtonView();
  SearchBar* searchBar();
  SearchModes& modes() { return *modes_; }

  void showSearch(bool animated);
  // Logs "search_started", then search mode, animated.
  void tapSearchButton();

 protected:
  void viewDidLoad() override;

 private:
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<SearchModes> modes_;
  SearchTabBarControllerDelegate* searchDelegate_ = nullptr;
  QPointer<QObject> searchDelegateLifetime_;
  QPointer<SearchButtonView> searchButtonView_;
  QPointer<SearchBar> searchBar_;
};

}  // namespace songs

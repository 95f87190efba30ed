/*
 * Puts the search bar and the search button into the navigation bar and ties them to the mode
 * logic in SearchModes. Button taps, tab changes and the end of editing go into modes_, and its
 * decisions come back through the Outputs callbacks, which swap navigation items, focus the field
 * or tell the search delegate. Typed text, Return and Cancel take another path, from SearchBar
 * straight to the bar's own delegate.
 */
#include "songs/SearchTabBarController.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include "shell/models/ViAnalytics.h"
#include "songs/SongsViewController.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace songs {

// --- SearchButtonView ---

SearchButtonView::SearchButtonView(QWidget* parent)
    : uikit::View(parent),
      imageView_(new uikit::ImageView(ui::image("picRapSearch"), this)),
      titleLabel_(new QLabel(ui::localized("searchButtonTitle"), this)) {
  imageView_->setContentMode(uikit::ContentMode::aspectFit);
  titleLabel_->setFont(uikit::systemFont(15, uikit::FontWeight::semibold));
  titleLabel_->setStyleSheet("color: white; background: transparent");
  setCornerRadius(radius);
  setBackgroundColor(ui::namedColor("secondary"));
  setCursor(Qt::PointingHandCursor);
}

QSize SearchButtonView::sizeHint() const {
  QSize title = titleLabel_->sizeHint();
  // Left margin, icon, gap, title and right margin: a title of 60 by 18 gives 100 by 32.
  // resizeEvent() repeats these numbers, so change both together.
  return QSize(6 + 24 + 2 + title.width() + 8, 3 + std::max(24, title.height()) + 5);
}

void SearchButtonView::resizeEvent(QResizeEvent* event) {
  uikit::View::resizeEvent(event);
  int inner = height() - 3 - 5;
  // Centres the icon between the margins of 3 above and 5 below: at height 32 it sits at y 3, at
  // height 40 at y 7.
  imageView_->setGeometry(6, 3 + (inner - 24) / 2, 24, 24);
  int titleX = 6 + 24 + 2;
  titleLabel_->setGeometry(titleX, 3, std::max(0, width() - 8 - titleX), inner);
}

void SearchButtonView::mouseReleaseEvent(QMouseEvent* event) {
  // Counts as a tap only if the left button is released inside the view, so dragging off before
  // letting go cancels it.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit tapped();
  uikit::View::mouseReleaseEvent(event);
}

// --- SearchBar ---

SearchBar::SearchBar(QWidget* parent)
    : uikit::View(parent), textField_(new QLineEdit(this)), cancelButton_(new uikit::Button(this)) {
  const QColor& primary = ui::namedColor("primary");
  textField_->setPlaceholderText(ui::localized("search"));
  textField_->setFont(uikit::systemFont(17));
  textField_->setStyleSheet(
      QString("QLineEdit { color: white; background: %1; border: none; border-radius: 10px;"
              " padding: 0 8px; selection-background-color: %2; }")
          .arg(ui::namedColor("secondary").name(), primary.name()));
  // Lets eventFilter() see the field's focus changes, from which didEndEditing comes.
  textField_->installEventFilter(this);
  cancelButton_->setTitle(ui::localized("cancelTitle"), uikit::ControlState::normal);
  cancelButton_->setTitleFont(uikit::systemFont(17));
  cancelButton_->setTitleColor(primary, uikit::ControlState::normal);
  cancelButton_->setTitleColor(ui::withAlpha(primary, 0.6), uikit::ControlState::highlighted);
  // textEdited reports the user's typing but not setText(), so text set by the program does not
  // reach the delegate.
  connect(textField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (auto* d = delegate()) d->searchBarTextDidChange(text);
  });
  connect(textField_, &QLineEdit::returnPressed, this, [this] {
    if (auto* d = delegate()) d->searchBarSearchButtonClicked();
  });
  connect(cancelButton_, &QAbstractButton::clicked, this, [this] {
    if (auto* d = delegate()) d->searchBarCancelButtonClicked();
  });
}

void SearchBar::setText(const QString& text) {
  textField_->setText(text);
}

void SearchBar::becomeFirstResponder() {
  textField_->setFocus(Qt::OtherFocusReason);
}

void SearchBar::resignFirstResponder() {
  // Clearing the focus makes the field send FocusOut, so this call also leads to didEndEditing.
  if (textField_->hasFocus()) textField_->clearFocus();
}

void SearchBar::setDelegate(SearchBarDelegate* delegate, QObject* lifetime) {
  delegate_ = delegate;
  delegateLifetime_ = lifetime;
}

QSize SearchBar::sizeHint() const {
  // Keeps 32 pixels of the parent free: a parent 375 wide gives 343, and one under 192 gives the
  // minimum of 160.
  int width = parentWidget() ? parentWidget()->width() - 32 : 358;
  return QSize(std::max(160, width), 36);
}

bool SearchBar::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed; the base filter's result is returned so that the field can still
  // handle losing focus.
  if (watched == textField_ && event->type() == QEvent::FocusOut) emit didEndEditing();
  return uikit::View::eventFilter(watched, event);
}

void SearchBar::resizeEvent(QResizeEvent* event) {
  uikit::View::resizeEvent(event);
  QSize cancel = cancelButton_->sizeHint();
  cancelButton_->setGeometry(width() - cancel.width(), (height() - cancel.height()) / 2,
                             cancel.width(), cancel.height());
  // The field takes what the Cancel button and a gap of 8 leave: 343 wide with a button of 60
  // leaves 275.
  textField_->setGeometry(0, 0, std::max(0, width() - cancel.width() - 8), height());
}

// --- SearchTabBarController ---

SearchTabBarController::SearchTabBarController(shell::AppScreens screens,
                                               std::shared_ptr<Clock> clock, QObject* parent)
    : shell::DefaultTabBarController(std::move(screens), parent), clock_(std::move(clock)) {
  // The callbacks capture this without owning it, so modes_ must not outlive the controller.
  SearchModes::Outputs outputs;
  outputs.didStartSearch = [this] {
    if (auto* d = searchDelegate()) d->didStartSearch();
  };
  outputs.didEndSearch = [this] {
    if (auto* d = searchDelegate()) d->didEndSearch();
  };
  // The second argument is ignored: the items are set the same way whatever it says.
  outputs.setLeft = [this](SearchModes::Left left, bool) {
    if (left == SearchModes::Left::searchBar)
      navigationItem().setLeftItems({searchBar()});
    else
      navigationItem().setLeftItems({leftBarButtonItem()});
  };
  outputs.setRight = [this](SearchModes::Right right, bool) {
    if (right == SearchModes::Right::searchButton)
      navigationItem().setRightItems({searchButtonView()});
    else
      navigationItem().setRightItems({});
  };
  outputs.focusTextField = [this] { searchBar()->becomeFirstResponder(); };
  outputs.enableCancelButton = [this] { searchBar()->cancelButton()->setEnabled(true); };
  modes_ = std::make_unique<SearchModes>(clock_, std::move(outputs));
}

SearchTabBarController::~SearchTabBarController() {
  // The mode logic goes first, because its callbacks use the bar and the button deleted below.
  modes_.reset();
  // Shown items are the navigation bar's; the others are still ours.
  if (searchBar_ && !searchBar_->parent()) delete searchBar_;
  if (searchButtonView_ && !searchButtonView_->parent()) delete searchButtonView_;
}

void SearchTabBarController::setSearchDelegate(SearchTabBarControllerDelegate* delegate,
                                               QObject* lifetime) {
  searchDelegate_ = delegate;
  searchDelegateLifetime_ = lifetime;
}

SearchTabBarControllerDelegate* SearchTabBarController::searchDelegate() const {
  // The delegate is a plain pointer, so it is used only while the lifetime object given with it is
  // set. A delegate passed with a null lifetime is never called.
  return searchDelegateLifetime_ ? searchDelegate_ : nullptr;
}

SearchButtonView* SearchTabBarController::searchButtonView() {
  if (!searchButtonView_) {
    searchButtonView_ = new SearchButtonView;
    connect(searchButtonView_, &SearchButtonView::tapped, this, [this] { tapSearchButton(); });
  }
  return searchButtonView_;
}

SearchBar* SearchTabBarController::searchBar() {
  if (!searchBar_) {
    searchBar_ = new SearchBar;
    // The mode logic gets the text as it stands when editing ends.
    connect(searchBar_, &SearchBar::didEndEditing, this,
            [this] { modes_->textFieldDidEndEditing(searchBar_->text().toStdString()); });
  }
  return searchBar_;
}

void SearchTabBarController::viewDidLoad() {
  shell::DefaultTabBarController::viewDidLoad();
  // Returning true lets the tab change go ahead in every case; the hook only tells the mode logic
  // whether the songs tab is the target and what text is typed. searchBar() creates the bar if
  // needed, so the text is then empty.
  shouldSelect = [this](uikit::Screen* screen) {
    bool isSongsTab = dynamic_cast<SongsViewController*>(screen) != nullptr;
    modes_->tabWillBeSelected(isSongsTab, searchBar()->text().toStdString());
    return true;
  };
  modes_->load();
}

void SearchTabBarController::showSearch(bool animated) {
  modes_->showSearch(animated);
}

void SearchTabBarController::tapSearchButton() {
  // The event is logged for the button's tap alone; a direct call of showSearch() logs nothing
  // here.
  shell::ViAnalytics::log(shell::AmplitudeEvent::search_started);
  showSearch(true);
}

}  // namespace songs

/*
 * Feeds a four-section photo grid from a view model and turns the user's taps back into model
 * commands. Published values arrive through the subscriptions made in bind; picture lists pass
 * through setItems into dictionary, the wanted state, and applySnapshot then brings
 * currentSnapshot, the state the grid reads, in line with it. Layout, counts, cells and taps look
 * items up in that snapshot, so they agree with each other. A tap goes from didSelectItem to the
 * model and comes back as selectedItem, where select moves the mark and tells the delegate.
 * loadView has to run before bind and the layout pass, which use the view fields it fills.
 */
#include "intake/LibraryVC.h"

#include <QFileDialog>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/Print.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/system/PermissionStore.h"
#include "ui/Alert.h"
#include "ui/BottomSheet.h"
#include "ui/CollectionSupplementaryViews.h"
#include "ui/KitResources.h"
#include "ui/LayoutFactories.h"
#include "ui/Palette.h"
#include "ui/Registration.h"

namespace intake {

namespace fs = std::filesystem;

namespace {

// Handing out a reference to a function-local static lets setLimitedLibraryPicker replace the
// picker for the whole process, not for one screen. The default is built on first use.
LibraryVC::LimitedLibraryPicker& limitedLibraryPicker() {
  static LibraryVC::LimitedLibraryPicker picker = [](QWidget* parent, fs::path root) {
    std::vector<fs::path> chosen;
    auto files = QFileDialog::getOpenFileNames(parent, ui::localized("libraryAllowManualAccess"),
                                               QString::fromStdString(root.string()),
                                               "Pictures (*.jpg *.jpeg *.png *.JPG *.JPEG *.PNG)");
    // A cancelled dialog yields no files, so the result is empty and showLimitedLibrary stops
    // there.
    for (const auto& file : files) chosen.emplace_back(file.toStdString());
    return chosen;
  };
  return picker;
}

// The access section: one prompt until access is given.
std::vector<LibraryMainItemModel> accessSection(bool activated) {
  std::vector<LibraryMainItemModel> items;
  // The new item starts out holding the variant's first alternative, a picture, so the prompt has
  // to be emplaced over it.
  if (!activated) items.emplace_back().type.emplace<content::LibraryAccessViewModel>();
  return items;
}

// sectionLayout puts this string into the header and supplementaryView compares against it, so
// both sides must keep using the same constant. The same goes for kLoaderKind and the footer.
const QString kTitleKind = ui::reuseIdentifier<ui::TitleSupplementaryView>();
// The access prompt's images, text and button with room round them.
constexpr double kAccessPromptMaxHeight = 430;
const QString kLoaderKind = ui::reuseIdentifier<ui::LoaderSuplementaryView>();

// Three photos a row on a phone; a wider window shows more, each about as large as on a phone,
// instead of three ever larger ones that push the photos out of sight.
int photosPerRow(double width) {
  // The cast drops the fraction: 390 wide gives 3, 500 gives 3 (3.84 cut), 1040 gives 8. Below 390
  // the max keeps it at 3.
  return std::max(3, static_cast<int>(width / 130));
}

}  // namespace

// The bounds mirror the enum values 0 to 3. A new section kind needs this range, numberOfSections
// and the list in applySnapshot extended together, or its index comes back as nullopt.
std::optional<LibrarySectionLayoutKind> librarySection(int rawValue) {
  if (rawValue < 0 || rawValue > 3) return std::nullopt;
  return static_cast<LibrarySectionLayoutKind>(rawValue);
}

// The returned reference points into the item, so it is good only while the item lives and keeps
// its current alternative. Equality of items rests on this string alone.
const std::string& LibraryMainItemModel::identifier() const {
  if (const auto* picture = std::get_if<content::UniversalItemModel>(&type))
    return picture->identifier;
  return std::get<content::LibraryAccessViewModel>(type).identifier;
}

// A dialog already open is not affected; the new picker serves the next call of
// showLimitedLibrary.
void LibraryVC::setLimitedLibraryPicker(LimitedLibraryPicker picker) {
  limitedLibraryPicker() = std::move(picker);
}

// The environment is first read to make the model and then moved into environment_. Members are
// initialised in the order the class declares them, so viewModel must stay declared above
// environment_, or the model would be made from a moved-from environment.
LibraryVC::LibraryVC(ImagePickerDelegate* delegate, LibraryViewModel::Environment environment,
                     QObject* parent)
    : uikit::Screen(parent),
      delegate(delegate),
      viewModel(LibraryViewModel::make(environment)),
      environment_(std::move(environment)) {
  navigationItem().setTitle(
      QString::fromStdString(ImagePickerConfiguration::shared().wordings.libraryTitle));
}

// Subscriptions go first so that no published value reaches a half-destroyed screen. The grid
// holds this object as data source and delegate, so if it still exists it is detached before the
// members go.
LibraryVC::~LibraryVC() {
  cancellable.clear();
  if (collectionView_) {
    collectionView_->setDataSource(nullptr);
    collectionView_->setDelegate(nullptr);
  }
  foundation::printLine("deinit LibraryVC");
}

// Built on first call without a parent; loadView puts it under the root view, which owns it from
// then on. Adding the buttons to the layout makes them children of the stack.
QWidget* LibraryVC::stackView() {
  if (!stackView_) {
    stackView_ = new QWidget;
    auto* layout = new QVBoxLayout(stackView_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(filterButton());
    layout->addWidget(allowAccessManualButton());
  }
  return stackView_;
}

ui::GradientView* LibraryVC::gradientView() {
  if (!gradientView_) {
    gradientView_ = new ui::GradientView;
    // The gradient lies over the bottom of the grid, so it lets taps and drags through to the
    // photos beneath.
    gradientView_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  return gradientView_;
}

ui::ThemeButton* LibraryVC::filterButton() {
  if (!filterButton_) {
    filterButton_ = new ui::ThemeButton;
    filterButton_->setImage(ui::image("picFaceMale"));
    filterButton_->setTheme(ui::ThemeButton::Theme::secondary);
    filterButton_->setStyle(
        ui::ThemeButton::Style::large(ui::ThemeButton::Style::CornerType::rounded));
    filterButton_->setFixedHeight(int(configUI.largeButtonHeight));
    // Passing this as the context object ends the connection when the screen is destroyed, even if
    // the button is still there.
    QObject::connect(filterButton_, &QAbstractButton::clicked, this, [this] { tapButton(); });
  }
  return filterButton_;
}

ui::ThemeButton* LibraryVC::allowAccessManualButton() {
  if (!allowAccessManualButton_) {
    allowAccessManualButton_ = new ui::ThemeButton;
    allowAccessManualButton_->setTheme(ui::ThemeButton::Theme::primary);
    allowAccessManualButton_->setTitle(ui::localized("libraryAllowManualAccess"));
    allowAccessManualButton_->setImage(ui::image("picCommentImage"));
    allowAccessManualButton_->setStyle(
        ui::ThemeButton::Style::large(ui::ThemeButton::Style::CornerType::rounded));
    allowAccessManualButton_->setFixedHeight(int(configUI.largeButtonHeight));
    QObject::connect(allowAccessManualButton_, &QAbstractButton::clicked, this,
                     [this] { tapOpenManual(); });
  }
  return allowAccessManualButton_;
}

void LibraryVC::loadView() {
  auto* root = new uikit::View;
  root->setBackgroundColor(ui::namedColor("black"));
  // The layout callback is stored in the grid, which may ask for a section after the screen is
  // gone; it then gets an empty section.
  QPointer<LibraryVC> weak(this);
  collectionView_ = new uikit::CollectionView(
      uikit::CompositionalLayout([weak](int section, QSizeF container) {
        return weak ? weak->sectionLayout(section, container) : uikit::LayoutSection{};
      }),
      root);
  // The grid's background is "black" under the cells, whose own parts stay clear (a style sheet
  // here would reach every part of every cell and paint it).
  QPalette palette = collectionView_->viewport()->palette();
  palette.setColor(QPalette::Window, ui::namedColor("black"));
  collectionView_->viewport()->setPalette(palette);
  collectionView_->viewport()->setAutoFillBackground(true);
  collectionView_->setDataSource(this);
  collectionView_->setDelegate(this);
  ui::registerTypes<PickLibraryViewCell, ui::LoaderSuplementaryView, ui::TitleSupplementaryView>(
      *collectionView_);
  // This cell needs a constructor argument, so it is registered with a factory instead of through
  // registerTypes. The checker is captured on its own so the factory doesn't depend on the screen.
  auto checker = viewModel->accessChecker;
  collectionView_->registerCell(ui::reuseIdentifier<AccessLibraryViewCell>(),
                                [checker] { return new AccessLibraryViewCell(checker); });
  // These accessors create the overlay and its buttons. From here on the code uses the fields
  // directly, so these calls can't move behind bind or the first layout pass.
  gradientView()->setParent(root);
  stackView()->setParent(root);
  setView(root);
}

// The grid fills the whole view and the overlay sits on its bottom edge. In a view 800 high with a
// stack 112 high, the stack runs from 672 to 784, leaving 16 below it, and the gradient from 678
// to 800.
void LibraryVC::viewDidLayoutSubviews() {
  QWidget* root = view();
  collectionView_->setGeometry(root->rect());
  int width = root->width(), height = root->height();
  gradientView_->setGeometry(0, height - 122, width, 122);
  int inset = int(configUI.horizontalInset);
  // A hidden button doesn't count in the layout's size hint, so the height follows which buttons
  // show. That is why bind runs this layout again after changing their visibility.
  QSize stack = stackView_->sizeHint();
  stackView_->setGeometry(inset, height - 16 - stack.height(), std::max(0, width - 2 * inset),
                          stack.height());
  // The order matters: raising the stack last puts the buttons above the gradient.
  gradientView_->raise();
  stackView_->raise();
}

double LibraryVC::bottomButtonsRoom() const {
  // The grid scrolls on under the bottom buttons: its last row can come up above them.
  if (!stackView_ || viewModel->isHiddenBottomButtonsStackView.get()) return 0;
  // The 16 is the gap viewDidLayoutSubviews leaves under the stack; change both together. A stack
  // 112 high asks for 128.
  return stackView_->sizeHint().height() + 16;
}

uikit::LayoutSection LibraryVC::sectionLayout(int index, QSizeF container) const {
  auto kind = librarySection(index);
  uikit::BoundarySupplementaryItem header{
      {uikit::LayoutDimension::fractionalWidth(1), uikit::LayoutDimension::estimated(32)},
      kTitleKind,
      uikit::BoundarySupplementaryItem::Alignment::top};
  bool hasItems = !items(index).empty();
  // An index outside the enum is laid out like the access prompt; items() gives it an empty list.
  switch (kind.value_or(LibrarySectionLayoutKind::libraryAccess)) {
    case LibrarySectionLayoutKind::demo:
    case LibrarySectionLayoutKind::recent: {
      // An empty row has no layout: no header, no room.
      if (!hasItems) return uikit::LayoutSection{};
      auto section = ui::CollectionLayouts::thirdWidthRow(uikit::DirectionalInsets::all(6));
      // A phone's third of the row; as large as the grid's photos in a wider window.
      const double fraction = 0.9 / photosPerRow(container.width());
      // The height is also a fraction of the width, which makes the photos square. Before insets,
      // 390 wide gives 0.9 / 3 = 0.3, about 117 per photo, and 1040 wide gives 0.9 / 8 = 0.1125,
      // again about 117. The 0.9 leaves part of the next photo in view as a hint that the row
      // scrolls.
      section.group.size = {uikit::LayoutDimension::fractionalWidth(fraction),
                            uikit::LayoutDimension::fractionalWidth(fraction)};
      section.contentInsets = {0, 6, 2, 6};
      section.orthogonalScrollingBehavior =
          uikit::OrthogonalScrolling::continuousGroupLeadingBoundary;
      section.boundarySupplementaryItems = {header};
      return section;
    }
    case LibrarySectionLayoutKind::gallery: {
      auto section = ui::CollectionLayouts::squareGrid(photosPerRow(container.width()),
                                                       uikit::DirectionalInsets::all(6));
      // With a visible stack 112 high the bottom inset is 6 + 128 = 134; with the buttons hidden
      // it is 6.
      section.contentInsets = {0, 6, 6 + bottomButtonsRoom(), 6};
      // The footer takes room only while a batch loads.
      double footer = viewModel->isLoadingItemsNow.get() ? 44 : 0;
      section.boundarySupplementaryItems = {
          header,
          {{uikit::LayoutDimension::fractionalWidth(1), uikit::LayoutDimension::absolute(footer)},
           kLoaderKind,
           uikit::BoundarySupplementaryItem::Alignment::bottom}};
      // An empty gallery keeps its title while a batch loads, and loses both title and footer when
      // nothing is loading.
      if (!hasItems && footer == 0) section.boundarySupplementaryItems.clear();
      return section;
    }
    case LibrarySectionLayoutKind::libraryAccess: {
      auto section = ui::CollectionLayouts::squareGrid(1, uikit::DirectionalInsets::all(0));
      section.contentInsets = {0, 0, 0, 0};
      // As wide as the grid, square on a phone; in a wide window no taller than the prompt
      // needs, so that it stays in view under the demo row instead of far below it.
      section.group.size.height =
          uikit::LayoutDimension::absolute(std::min(container.width(), kAccessPromptMaxHeight));
      return section;
    }
  }
  return uikit::LayoutSection{};
}

void LibraryVC::viewDidLoad() {
  if (environment_.log)
    environment_.log(shell::AmplitudeEvent::screen_viewed, viewModel->sharingAnalytics);
  // The label names what a tap would switch to, not the current state. It is set before bind so
  // that the subscription starts from the right title.
  viewModel->buttonTitle =
      viewModel->isFiltered ? viewModel->showAllAlbumTitle : viewModel->showFacesTitle;
  bind();
}

// Paired with viewDidDisappear: the model listens for library changes from the time the screen is
// about to show until it has gone.
void LibraryVC::viewWillAppear(bool) {
  viewModel->registerForLibraryChanges();
}

void LibraryVC::viewDidDisappear(bool) {
  viewModel->unregisterForLibraryChanges();
}

void LibraryVC::bind() {
  auto main = dispatch::DispatchQueue::main();
  QPointer<LibraryVC> weak(this);
  // Each reaction runs on the main queue, possibly after the screen has been destroyed, so it goes
  // through the weak pointer and receives the screen as an argument. Reactions should take it from
  // there and not capture this.
  auto on = [&](auto& published, auto reaction) {
    using Value = std::decay_t<decltype(published.get())>;
    cancellable.push_back(
        published.publisher().receiveOn(main).sink([weak, reaction](const Value& value) {
          if (weak) reaction(*weak, value);
        }));
  };
  on(viewModel->isHiddenFilterButton,
     [](LibraryVC& self, bool hidden) { self.filterButton_->setVisible(!hidden); });
  // Once access is given the section becomes an empty list. That shrinks it, so applySnapshot
  // reloads the grid and the prompt disappears.
  on(viewModel->isLibraryAlreadyActivated, [](LibraryVC& self, bool activated) {
    self.dictionary[LibrarySectionLayoutKind::libraryAccess] = accessSection(activated);
    self.applySnapshot();
  });
  // showLimitedLibrary sets the flag back to false, and that value is ignored here.
  on(viewModel->showLimitedLibrary, [](LibraryVC& self, bool show) {
    if (show) self.showLimitedLibrary();
  });
  on(viewModel->title, [](LibraryVC& self, const std::optional<std::string>& title) {
    if (title) self.navigationItem().setTitle(QString::fromStdString(*title));
  });
  on(viewModel->userAvatars,
     [](LibraryVC& self, const std::vector<content::UniversalItemModel>& v) {
       self.setItems(LibrarySectionLayoutKind::recent, v);
     });
  // The gallery grows to thousands of pictures and is republished while it loads; the model
  // publishes it on the main queue, so it is taken as it comes rather than copied for a later
  // turn (a value from elsewhere still goes through the main queue).
  cancellable.push_back(viewModel->libraryItems.publisher().sink(
      [weak, main](const intake::GrowingList<content::UniversalItemModel>& pictures) {
        auto apply = [weak](const intake::GrowingList<content::UniversalItemModel>& v) {
          if (weak) weak->setItems(LibrarySectionLayoutKind::gallery, v);
        };
        if (dispatch::MainLoop::isMainThread()) return apply(pictures);
        // The list is copied into the closure, because the reference from the publisher may not
        // outlast this call.
        main.async([apply, pictures] { apply(pictures); });
      }));
  on(viewModel->offineAvatars,
     [](LibraryVC& self, const std::vector<content::UniversalItemModel>& v) {
       self.setItems(LibrarySectionLayoutKind::demo, v);
     });
  // The fraction of the offset is cut off, and the scroll bar clamps the value to its own range.
  on(viewModel->scrollUpdateContentOffset, [](LibraryVC& self, const graphics::Point& offset) {
    self.collectionView_->verticalScrollBar()->setValue(int(offset.y));
  });
  on(viewModel->selectedItem,
     [](LibraryVC& self, const std::optional<content::UniversalItemModel>& item) {
       if (item) self.select(*item);
     });
  // The last value sits behind a shared pointer so that copies of the reaction share it. It starts
  // empty, which equals neither true nor false, so the first value gets through and repeats are
  // dropped.
  auto lastLoading = std::make_shared<std::optional<bool>>();
  on(viewModel->isLoadingItemsNow, [lastLoading](LibraryVC& self, bool loading) {
    if (*lastLoading == loading) return;
    *lastLoading = loading;
    // The footer's room follows; a footer on screen shows or stops its spinner at once.
    self.collectionView_->insertItems({});
    // With the footer off screen there is nothing to update here; supplementaryView sets it up
    // when it is next asked for.
    if (auto* footer = qobject_cast<ui::LoaderSuplementaryView*>(
            self.collectionView_->visibleSupplementaryView(kLoaderKind,
                                                           int(LibrarySectionLayoutKind::gallery))))
      self.configureLoader(*footer);
  });
  on(viewModel->unreadablePhotoMessage,
     [](LibraryVC& self, const std::optional<std::string>& message) {
       if (message) ui::showAlert(self, QString::fromStdString(*message), std::nullopt);
     });
  on(viewModel->buttonTitle, [](LibraryVC& self, const std::string& title) {
    self.filterButton_->setTitle(QString::fromStdString(title));
  });
  on(viewModel->openSettings, [](LibraryVC&, bool open) {
    if (open) ui::openAppSettings();
  });
  on(viewModel->isHiddenBottomButtonsStackView, [](LibraryVC& self, bool hidden) {
    self.stackView_->setVisible(!hidden);
    self.gradientView_->setVisible(!hidden);
    if (self.isViewLoaded()) self.viewDidLayoutSubviews();
    self.collectionView_->insertItems({});  // the room under the grid follows
  });
  on(viewModel->isHiddenAllowAccessToManualButton, [](LibraryVC& self, bool hidden) {
    // Showing or hiding this button changes the stack's height, so the overlay is placed again and
    // the room below the gallery has to follow.
    self.allowAccessManualButton_->setVisible(!hidden);
    if (self.isViewLoaded()) self.viewDidLayoutSubviews();
    self.collectionView_->insertItems({});
  });
}

namespace {
// A growing list keeps the items it has and takes on the new ones only.
template <class Pictures>
void takeItems(std::vector<LibraryMainItemModel>& section, const Pictures& pictures) {
  // The list counts as grown when the old items are an unchanged prefix by identifier: [a, b] to
  // [a, b, c] appends just c, while [b, c] or [a] rebuilds the section. The size test comes first
  // so that std::equal can't run past the end of pictures. An item whose identifier stays the same
  // keeps its old contents.
  bool grows =
      pictures.size() >= section.size() &&
      std::equal(section.begin(), section.end(), pictures.begin(),
                 [](const LibraryMainItemModel& item, const content::UniversalItemModel& picture) {
                   return item.identifier() == picture.identifier;
                 });
  if (!grows) section.clear();
  section.reserve(pictures.size());
  // After a clear the size is 0, so this same loop copies the whole list.
  for (auto picture = pictures.begin() + std::ptrdiff_t(section.size()); picture != pictures.end();
       ++picture)
    section.push_back({*picture});
}
}  // namespace

void LibraryVC::setItems(LibrarySectionLayoutKind kind,
                         const std::vector<content::UniversalItemModel>& pictures) {
  takeItems(dictionary[kind], pictures);
  applySnapshot();
}

void LibraryVC::setItems(LibrarySectionLayoutKind kind,
                         const intake::GrowingList<content::UniversalItemModel>& pictures) {
  takeItems(dictionary[kind], pictures);
  applySnapshot();
}

// Compares dictionary with currentSnapshot and picks the cheaper update. Inserting keeps the grid
// as it stands, which matters while the gallery loads batch after batch; a removed, reordered or
// replaced item forces a full reload.
void LibraryVC::applySnapshot() {
  for (auto kind : {LibrarySectionLayoutKind::demo, LibrarySectionLayoutKind::recent,
                    LibrarySectionLayoutKind::gallery, LibrarySectionLayoutKind::libraryAccess})
    dictionary[kind];  // every section, empty when it has nothing
  // Rows that only grew get their new items inserted (and copied into the snapshot); anything
  // else is shown anew.
  std::vector<uikit::IndexPath> inserted;
  // The first call has no snapshot to compare with, so it copies everything and reloads.
  bool onlyGrew = currentSnapshot.has_value();
  if (onlyGrew) {
    for (const auto& [kind, now] : dictionary) {
      const auto& before = (*currentSnapshot)[kind];
      // Items compare by identifier. Paths gathered before a mismatch stay in inserted but are not
      // used, because onlyGrew is now false.
      if (before.size() > now.size() || !std::equal(before.begin(), before.end(), now.begin())) {
        onlyGrew = false;
        break;
      }
      // A gallery going from 3 to 5 items adds the paths (2, 3) and (2, 4).
      for (auto item = before.size(); item < now.size(); ++item)
        inserted.push_back({int(kind), int(item)});
    }
  }
  if (onlyGrew) {
    // The snapshot has to be extended before insertItems, since the grid takes its counts and
    // cells from it. The paths of a section are in rising order, so push_back puts each item at
    // the index its path names.
    for (const auto& path : inserted)
      (*currentSnapshot)[LibrarySectionLayoutKind(path.section)].push_back(
          dictionary[LibrarySectionLayoutKind(path.section)][std::size_t(path.item)]);
  } else {
    currentSnapshot = dictionary;
  }
  // The snapshot is kept up to date even when the grid is gone or not yet made.
  if (!collectionView_) return;
  if (onlyGrew) {
    // When nothing changed the grid is left alone.
    if (!inserted.empty()) collectionView_->insertItems(inserted);
  } else {
    collectionView_->reloadData();
  }
}

// An unknown section or a missing snapshot yields a shared empty list, so callers need no null
// check. The reference points into the snapshot: don't hold it across applySnapshot, which may
// replace or grow the vector.
const std::vector<LibraryMainItemModel>& LibraryVC::items(int section) const {
  static const std::vector<LibraryMainItemModel> none;
  auto kind = librarySection(section);
  if (!kind || !currentSnapshot) return none;
  auto found = currentSnapshot->find(*kind);
  return found == currentSnapshot->end() ? none : found->second;
}

int LibraryVC::numberOfItems(uikit::CollectionView&, int section) {
  return int(items(section).size());
}

uikit::CollectionViewCell* LibraryVC::cellForItem(uikit::CollectionView& collection,
                                                  uikit::IndexPath indexPath) {
  const auto& section = items(indexPath.section);
  if (indexPath.item < 0 || indexPath.item >= int(section.size())) return nullptr;
  const auto& model = section[std::size_t(indexPath.item)];
  if (const auto* access = std::get_if<content::LibraryAccessViewModel>(&model.type)) {
    auto* cell = dequeueAccessLibraryViewCell(collection, indexPath);
    // Cells are reused, so the delegate and identifier are set again on each dequeue.
    cell->accessLibrarView->delegate = this;
    cell->representedAssetIdentifier = access->identifier;
    return cell;
  }
  const auto& picture = std::get<content::UniversalItemModel>(model.type);
  auto* cell = dequeuePickLibraryViewCell(collection, indexPath);
  // The mark is worked out from selectedItem here, so a cell that was off screen when the
  // selection changed still comes up right.
  bool selected = selectedItem && selectedItem->identifier() == picture.identifier;
  // The delete callback is kept by the cell, which may outlive the screen.
  QPointer<LibraryVC> weak(this);
  cell->configure(picture, selected, [weak](const content::UniversalItemModel& item) {
    if (weak) weak->deleteRecent(item);
  });
  return cell;
}

// Called both for a newly dequeued footer and, from bind, for one already on screen. The heights
// 44 and 0 match the footer room in sectionLayout.
void LibraryVC::configureLoader(ui::LoaderSuplementaryView& loader) const {
  if (viewModel->isLoadingItemsNow.get()) {
    loader.activityIndicatorView->startAnimating();
    loader.activityIndicatorView->show();
    loader.heightViewConstraint = 44;
  } else {
    loader.activityIndicatorView->stopAnimating();
    loader.activityIndicatorView->hide();
    loader.heightViewConstraint = 0;
  }
}

uikit::CollectionReusableView* LibraryVC::supplementaryView(uikit::CollectionView& collection,
                                                            const QString& kind,
                                                            uikit::IndexPath indexPath) {
  if (kind == kLoaderKind) {
    auto* loader = ui::dequeueLoaderSuplementaryView(collection, kind, indexPath);
    configureLoader(*loader);
    return loader;
  }
  if (kind == kTitleKind) {
    const char* key = nullptr;
    // The access section and unknown indexes have no title and return nullptr before a view is
    // dequeued.
    switch (librarySection(indexPath.section).value_or(LibrarySectionLayoutKind::libraryAccess)) {
      case LibrarySectionLayoutKind::demo:
        key = "librarySupplementaryDemo";
        break;
      case LibrarySectionLayoutKind::recent:
        key = "librarySupplementaryRecent";
        break;
      case LibrarySectionLayoutKind::gallery:
        key = "librarySupplementaryGallery";
        break;
      default:
        return nullptr;
    }
    auto* title = ui::dequeueTitleSupplementaryView(collection, kind, indexPath);
    title->label->setText(ui::localized(key));
    return title;
  }
  return nullptr;
}

// A tap on the access prompt does nothing here; its button reports through
// accessLibraryViewDidTapAccess.
void LibraryVC::didSelectItem(uikit::CollectionView&, uikit::IndexPath indexPath) {
  const auto& section = items(indexPath.section);
  if (indexPath.item < 0 || indexPath.item >= int(section.size())) return;
  if (const auto* picture =
          std::get_if<content::UniversalItemModel>(&section[std::size_t(indexPath.item)].type)) {
    // While an earlier pick is still being fetched, its item stays recorded, so the mark goes to
    // that photo and not to the one tapped meanwhile. This must come before selectItem, which may
    // change the fetching flag.
    if (!viewModel->isFetchingCurretnSelectedItem) tappedItem_ = *picture;
    viewModel->selectItem(*picture);
  }
}

void LibraryVC::didScroll(uikit::CollectionView& collection) {
  // Passes content height, scroll offset and viewport height; the model decides from them whether
  // the next batch is due.
  viewModel->loadMoreIfNeeded({collection.contentSize().height(),
                               double(collection.verticalScrollBar()->value()),
                               double(collection.maximumViewportSize().height())});
}

// Two items can be in play: the tapped grid item gets the mark, while the delegate receives the
// picture the model published. Without a recorded tap the published picture serves for both.
void LibraryVC::select(const content::UniversalItemModel& picture) {
  auto previous = selectedItem;
  // A library photo comes back as a new item (the picked photo): the mark goes to the grid item
  // that was tapped.
  auto shown = tappedItem_ ? *tappedItem_ : picture;
  // Cleared at once, so a later selection that didn't come from a tap can't mark this old item.
  tappedItem_.reset();
  selectedItem = LibraryMainItemModel{shown};
  // Walks just the visible cells; the rest get their mark in cellForItem. A picture shown in two
  // sections under one identifier is marked in both. The cast passes over the access prompt's
  // cell.
  auto mark = [this](const std::string& identifier, bool selected) {
    for (const auto& path : collectionView_->indexPathsForVisibleItems()) {
      const auto& section = items(path.section);
      if (path.item >= int(section.size()) ||
          section[std::size_t(path.item)].identifier() != identifier)
        continue;
      if (auto* cell = qobject_cast<PickLibraryViewCell*>(collectionView_->cellForItem(path)))
        cell->setSelected(selected);
    }
  };
  // Unmark first, then mark: choosing the same photo again leaves it marked.
  if (previous) mark(previous->identifier(), false);
  mark(shown.identifier, true);
  if (delegate) delegate->imagePickerDidSelect(picture);
}

void LibraryVC::deleteRecent(const content::UniversalItemModel& item) {
  // The row isn't touched here; it changes when the model publishes a new userAvatars list, which
  // is shorter and so reloads the grid.
  viewModel->removeRecentPhoto(item);
}

void LibraryVC::tapButton() {
  viewModel->toggleFaceFilter();
}

void LibraryVC::tapOpenManual() {
  auto* sheet = new PhotoAccessManualViewController(PhotoAccessManualViewController::Kind::plain);
  sheet->delegate = this;
  auto* container = new ui::BSViewController(sheet);
  // A container that could not be presented is deleted here, as nothing else will take it.
  if (!present(container, false)) delete container;
}

void LibraryVC::photoAccessManualDidTapMain(PhotoAccessManualViewController&) {
  // The sheet is dismissed before the settings open, so it isn't waiting there when the user
  // returns.
  if (auto* presented = presentedScreen()) presented->dismiss(true);
  if (environment_.log) environment_.log(shell::AmplitudeEvent::open_ios_settings, {});
  ui::openAppSettings();
}

void LibraryVC::accessLibraryViewDidTapAccess() {
  viewModel->requestLibraryAccess();
}

void LibraryVC::showLimitedLibrary() {
  // Reset before the dialog, which blocks until it closes, so that a later request shows up as a
  // new true.
  viewModel->showLimitedLibrary = false;
  auto manager = viewModel->libraryManager;
  if (!manager) return;
  auto& library = manager->library();
  auto chosen = limitedLibraryPicker()(view(), library.root());
  if (chosen.empty()) return;
  // Only pictures inside the library can join the selection.
  std::error_code error;
  // Root and files are both made canonical, resolving links and dots, because lexically_relative
  // merely compares path text. With root /pics, the file /pics/a/../b.jpg becomes b.jpg.
  auto root = fs::weakly_canonical(library.root(), error);
  if (!environment_.permissions) return;
  auto& permissions = *environment_.permissions;
  // Works on a copy and stores it once at the end, so that several chosen files make one change of
  // the selection.
  auto selection = permissions.limitedSelection();
  bool added = false;
  for (const auto& file : chosen) {
    auto path = fs::weakly_canonical(file, error);
    if (error) continue;
    auto relative = path.lexically_relative(root).generic_string();
    // The relative path doubles as the library identifier. It is empty when no relative path
    // exists, and a file the library can't find under it is skipped while the others go on.
    if (relative.empty() || !library.pathForIdentifier(relative)) {
      foundation::printLine("LibraryVC: not in the library: " + file.string());
      continue;
    }
    // A picture already in the selection is not added twice.
    if (std::find(selection.begin(), selection.end(), relative) == selection.end()) {
      selection.push_back(relative);
      added = true;
    }
  }
  // If the files were already selected or not in the library, neither a write nor a reload is
  // needed.
  if (!added) return;
  permissions.setLimitedSelection(selection);
  // The access checker hands the new selection to the library on the main queue; reload after.
  std::weak_ptr<LibraryViewModel> model = viewModel;
  // The queued block holds the model weakly, so a picker closed in the meantime isn't kept alive
  // for a reload.
  dispatch::DispatchQueue::main().async([model] {
    if (auto strong = model.lock()) strong->reloadLibrary();
  });
}

// The collection has to be set before reloadLibrary so that the reload works on the new album. The
// title reaches the navigation bar through its subscription in bind.
void LibraryVC::showAlbum(const PickAlbum& album) {
  viewModel->title = std::optional(album.title);
  if (viewModel->libraryManager) viewModel->libraryManager->collection = album.collection;
  viewModel->reloadLibrary();
}

}  // namespace intake

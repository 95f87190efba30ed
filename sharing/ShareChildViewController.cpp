/*
 * Runs the share sheet: a grid of targets, and the sheet around it that carries out the chosen
 * one. The two share one view model: a tap in the grid writes the item there, and the sheet's
 * subscription either handles the target at once or makes a sharer, dims the grid and runs it. The
 * result decides what follows: success and cancel restore the grid, while missing photo access and
 * other failures also dismiss the sheet. Delayed callbacks hold the controllers through a QPointer
 * and check it, since the sheet may be gone by then.
 */
#include "sharing/ShareChildViewController.h"

#include "foundation/Print.h"
#include "platform/dispatch/DispatchQueue.h"
#include "services/EngineServices.h"
#include "sharing/ShareSheet.h"
#include "sharing/ShareSheetItemCell.h"
#include "shell/models/SceneLifecycle.h"
#include "ui/KitClock.h"
#include "ui/KitResources.h"
#include "ui/LayoutFactories.h"
#include "ui/Palette.h"
#include "ui/Registration.h"
#include "ui/ViewHelpers.h"

namespace sharing {

using Name = ShareSheetViewModel::Name;

QString localizedText(const ShareScreenServices& services, const std::string& key) {
  // A localize function in the services takes precedence over the kit's own strings.
  if (services.localize) return QString::fromStdString(services.localize(key));
  return ui::localized(key);
}

// --- the grid ---

ShareContentController::ShareContentController(std::shared_ptr<ShareSheetViewModel> model,
                                               QObject* parent)
    : uikit::Screen(parent), viewModel(std::move(model)) {}

ShareContentController::~ShareContentController() {
  foundation::printLine("deinit ShareContentController");
}

void ShareContentController::loadView() {
  auto* view = new uikit::View;
  view->setBackgroundColor(ui::Palette::hole());
  setView(view);
}

void ShareContentController::viewDidLoad() {
  // Comes first because applySnapshot reloads the collection only after setUp has made it and set
  // hasDataSource_.
  setUp();
  applySnapshot(true);
}

uikit::LayoutSection ShareContentController::sectionLayout(int index) const {
  auto section = ui::CollectionLayouts::horizontalStrip(84, 94, {0, 10, 0, 0});
  const auto& sections = viewModel->collectionModel.sections;
  // Only a section of kind top gets the footer. The index is checked first, so one beyond the
  // model's sections gets the plain strip.
  if (index >= 0 && index < int(sections.size()) && sections[index].kind == Section::Kind::top) {
    uikit::BoundarySupplementaryItem footer;
    footer.size = {uikit::LayoutDimension::fractionalWidth(1),
                   uikit::LayoutDimension::absolute(20)};
    // Must be the same identifier that supplementaryView compares with, or no footer view is made.
    footer.elementKind = ui::reuseIdentifier<ShareSheetSectionFooterView>();
    footer.alignment = uikit::BoundarySupplementaryItem::Alignment::bottom;
    section.boundarySupplementaryItems.push_back(footer);
  }
  return section;
}

void ShareContentController::setUp() {
  // The collection keeps this closure for its layout. Should it ask after the controller has gone,
  // it gets an empty section.
  QPointer<ShareContentController> self(this);
  uikit::CompositionalLayout layout([self](int index, QSizeF) {
    return self ? self->sectionLayout(index) : uikit::LayoutSection{};
  });
  collectionView_ = new uikit::CollectionView(std::move(layout), view());
  collectionView_->setGeometry(view()->rect());
  collectionView_->setFrameShape(QFrame::NoFrame);
  collectionView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  collectionView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette palette = collectionView_->viewport()->palette();
  palette.setColor(QPalette::Window, ui::Palette::hole());
  collectionView_->viewport()->setPalette(palette);
  collectionView_->viewport()->setAutoFillBackground(true);
  ui::registerTypes<ShareSheetItemCell, ShareSheetSectionFooterView>(*collectionView_);
  collectionView_->setDelegate(this);
  collectionView_->setDataSource(this);
  hasDataSource_ = true;
  // Qt keeps a child hidden when it is added to a parent that is already visible, until it is
  // shown.
  collectionView_->show();
}

void ShareContentController::viewDidLayoutSubviews() {
  if (collectionView_) collectionView_->setGeometry(view()->rect());
}

void ShareContentController::applySnapshot(bool) {
  Snapshot snapshot;
  for (const auto& section : viewModel->collectionModel.sections)
    snapshot.sections.push_back(section);
  // The data source reads this copy, not the model, so counts and cells agree with each other
  // until the next apply.
  currentSnapshot_ = std::move(snapshot);
  if (!hasDataSource_) return;
  collectionView_->reloadData();
}

// Looks the item up in the snapshot on show and ignores an index path outside it. Writing
// lastSelected is all the grid does with a tap; the sheet's subscription in bind takes it from
// there.
void ShareContentController::selectItem(uikit::IndexPath indexPath) {
  if (!currentSnapshot_) return;
  const auto& sections = currentSnapshot_->sections;
  if (indexPath.section < 0 || indexPath.section >= int(sections.size())) return;
  const auto& items = sections[indexPath.section].items;
  if (indexPath.item < 0 || indexPath.item >= int(items.size())) return;
  viewModel->lastSelected = items[indexPath.item];
}

int ShareContentController::numberOfSections(uikit::CollectionView&) {
  return currentSnapshot_ ? int(currentSnapshot_->sections.size()) : 0;
}

int ShareContentController::numberOfItems(uikit::CollectionView&, int section) {
  if (!currentSnapshot_ || section >= int(currentSnapshot_->sections.size())) return 0;
  return int(currentSnapshot_->sections[section].items.size());
}

uikit::CollectionViewCell* ShareContentController::cellForItem(uikit::CollectionView& collection,
                                                               uikit::IndexPath indexPath) {
  auto* cell = ui::dequeueReusableCell<ShareSheetItemCell>(collection, indexPath);
  Name type = currentSnapshot_->sections.at(indexPath.section).items.at(indexPath.item).type;
  cell->model = type;
  cell->imageView()->setImage(ui::image(ShareSheetViewModel::imageName(type)));
  // The model works with std::string keys, so the localiser is handed in as a callback that
  // converts from QString.
  cell->titleLabel()->setText(QString::fromStdString(ShareSheetViewModel::title(
      type, [](const std::string& key) { return ui::localized(key).toStdString(); })));
  return cell;
}

uikit::CollectionReusableView* ShareContentController::supplementaryView(
    uikit::CollectionView& collection, const QString& kind, uikit::IndexPath indexPath) {
  if (kind != ui::reuseIdentifier<ShareSheetSectionFooterView>()) return nullptr;
  return ui::dequeueReusableSupplementaryView<ShareSheetSectionFooterView>(collection, kind,
                                                                           indexPath);
}

void ShareContentController::didSelectItem(uikit::CollectionView&, uikit::IndexPath indexPath) {
  selectItem(indexPath);
}

// --- the sheet ---

ShareChildViewController::ShareChildViewController(photos::AssetPlaceholder placeholder,
                                                   std::filesystem::path url,
                                                   SharingAnalytics sharingAnalytics,
                                                   ui::SnackBarViewModel* snackModel,
                                                   std::shared_ptr<ShareScreenServices> services,
                                                   QObject* parent)
    : SheetWithTitlesChildViewController(Kind::saved, parent),
      services_(std::move(services)),
      snackModel_(snackModel) {
  // Checked before the view model is built, which takes its opener, analytics and localiser from
  // the services.
  if (!services_) foundation::fatal("ShareChildViewController: no share services installed");
  viewModel_ = std::make_shared<ShareSheetViewModel>(
      std::move(placeholder), std::move(url), std::move(sharingAnalytics),
      ShareSheetViewModel::Dependencies{services_->opener, services_->shortVideo,
                                        services_->analytics, services_->localize});
  // Takes the same view model, which is how its selections reach the sheet, and has the sheet as
  // its parent.
  sheetContentVC_ = new ShareContentController(viewModel_, this);
}

ShareChildViewController::~ShareChildViewController() {
  // The observer exists only once bind has run. The destructor's body runs before the members go,
  // so services_ is still held here.
  if (foregroundObserver_) services_->notifications.removeObserver(foregroundObserver_);
}

void ShareChildViewController::bind() {
  QPointer<ShareChildViewController> self(this);
  cancellable_.push_back(viewModel_->lastSelected.publisher()
                             .filter([](const std::optional<ShareSheetViewModel::Item>& item) {
                               // lastSelected can be empty, as no item has been tapped at first.
                               // Dropping empty values here is what lets the sink dereference the
                               // item.
                               return item.has_value();
                             })
                             .sink([self](const std::optional<ShareSheetViewModel::Item>& item) {
                               if (self) self->handleSelectedTarget(item->type);
                             }));
  // Back from another app: the grid is usable again, whatever the pending share does.
  foregroundObserver_ = services_->notifications.addObserver(
      shell::willEnterForegroundNotification, [self](const dispatch::Notification&) {
        // Restoring is queued on the main queue, so self is tested when the block runs: the sheet
        // may go between the notification and that turn.
        dispatch::DispatchQueue::main().async([self] {
          if (self) self->restoreGrid();
        });
      });
}

void ShareChildViewController::setUpLayout() {
  // The base goes first: setUpContent fills the base's title labels and measures from its
  // contentTop().
  SheetWithTitlesChildViewController::setUpLayout();
  setUpContent();
}

void ShareChildViewController::setUpContent() {
  // Logged when the sheet's content is set up, not when a target is chosen.
  logEvent(services_->analytics, "tap_share", viewModel_->sharingAnalytics);
  titleLabel()->setText(localizedText(*services_, "shareShareVideo"));
  subtitleLabel()->setTextFormat(Qt::RichText);
  subtitleLabel()->setText(subtitleText());
  addChild(sheetContentVC_);
  QWidget* grid = sheetContentVC_->view();
  grid->setParent(view());
  grid->show();
  // The sheet is as high as its titles and the grid, which reaches 20 points past its bottom.
  viewDidLayoutSubviews();
  // With contentTop() at 100 the sheet is 360 high, while the grid runs from 120 to 380. The
  // height is taken after the titles have their text.
  view()->setFixedHeight(contentTop() + 20 + 260 - 20);
}

void ShareChildViewController::viewWillAppear(bool animated) {
  SheetWithTitlesChildViewController::viewWillAppear(animated);
}

void ShareChildViewController::viewDidLayoutSubviews() {
  SheetWithTitlesChildViewController::viewDidLayoutSubviews();
  // A layout pass may come before setUpContent; asking for the grid's view only when it is loaded
  // keeps layout from being what loads it.
  if (sheetContentVC_ && sheetContentVC_->isViewLoaded())
    sheetContentVC_->view()->setGeometry(0, contentTop() + 20, view()->width(), 260);
}

// Built on the first call and kept, so the returned reference stays good as long as the controller
// lives.
const QString& ShareChildViewController::subtitleText() {
  if (!subtitleText_) {
    const QString hashtag = "#vivicanto";
    QString text = localizedText(*services_, "shareOurHashtag") + hashtag;
    // Always found, since the hashtag was just appended. With "Tag us " in front, at is 7 and
    // nothing follows the accent. Should the localised text hold the hashtag itself, that first
    // one is coloured and the appended one falls into the plain rest.
    int at = text.indexOf(hashtag);
    QString base = ui::withAlpha(Qt::white, 0.8).name(QColor::HexArgb);
    QString accent = ui::Palette::primary().name(QColor::HexRgb);
    auto css = [](const QString& color) {
      // Qt's rich text reads #AARRGGBB as ARGB.
      return QString("color:%1").arg(color);
    };
    // All five values go into a single arg call, which fills the places in one pass; a percent
    // sign with a digit in the localised text is therefore not taken for a place. The text parts
    // are escaped because the label reads rich text.
    subtitleText_ =
        QString("<span style=\"font-size:15px; %1\">%2<span style=\"%3\">%4</span>%5</span>")
            .arg(css(base), text.left(at).toHtmlEscaped(), css(accent),
                 text.mid(at, hashtag.size()).toHtmlEscaped(),
                 text.mid(at + hashtag.size()).toHtmlEscaped());
  }
  return *subtitleText_;
}

void ShareChildViewController::handleSelectedTarget(Name target) {
  // Cases that return are finished here; those that break go on to a sharer made for the target.
  switch (target) {
    case Name::more: {
      // The film as the library holds it now, under its own name: saving it there again adds
      // no copy, and its folder is the one the user knows.
      auto saved = services_->library.pathForIdentifier(viewModel_->assetHolder.localIdentifier);
      // With an error code the file check reports false instead of throwing, so a film that is
      // missing from the library or cannot be examined falls back to the model's own file.
      std::error_code error;
      auto file =
          saved && std::filesystem::is_regular_file(*saved, error) ? *saved : viewModel_->url;
      shareURL(*this, QString::fromStdString(file.string()),
               services::analyticsProperties(viewModel_->sharingAnalytics));
      return;
    }
    case Name::whatsapp:
      return;
    case Name::grumpy:
      logEvent(services_->analytics, "not_interesting", viewModel_->sharingAnalytics);
      dismissWithSnack(localizedText(*services_, "shareGrumpySnack"));
      return;
    case Name::exclam:
      logEvent(services_->analytics, "gif_complaint", viewModel_->sharingAnalytics);
      dismissWithSnack(localizedText(*services_, "shareExclamSnack"));
      return;
    case Name::facebook:
    case Name::instagramPost:
    case Name::snapchat:
    case Name::instagramStory:
    case Name::tiktok:
      break;
  }
  // std::any gives its value back only under the exact type it was stored with, so the cast fixes
  // that type as uikit::Screen* rather than a pointer to this class.
  auto made = services_->sharers.makeSharer(target, *viewModel_,
                                            std::any(static_cast<uikit::Screen*>(this)));
  // No sharer for the target: the grid stays as it is and nothing is logged here.
  if (!made) return;
  // The member holds the latest sharer; the running share has its own reference, so a later choice
  // that replaces this one does not end it.
  sharer = made;
  runSharer(std::move(made), target);
}

// Dims the grid first and starts the share only when the fade is over; if the sheet has gone by
// then, the share does not start.
void ShareChildViewController::runSharer(std::shared_ptr<Shareable> running, Name target) {
  QPointer<ShareChildViewController> self(this);
  QWidget* grid = sheetContentVC_->view();
  // Starts from the present alpha, so a grid that is already dimmed does not jump: t = 0 gives
  // from, t = 1 gives kSharingAlpha.
  double from = ui::alpha(grid);
  ui::animate(
      this, kFadeSeconds, ui::linear(),
      [self, from](double t) {
        if (self) ui::setAlpha(self->sheetContentVC_->view(), from + (kSharingAlpha - from) * t);
      },
      [self, running, target] {
        if (!self) return;
        // The new spinner is added only after an earlier one has been hidden, so the two do not
        // overlap.
        self->hideSpinner([self] {
          if (self) self->addSpinnerChild();
        });
        // The share holds its sharer to its end, also when the sheet has gone by then.
        running->share([self, running, target](std::optional<ShareFailure> failure) {
          if (!self) return;
          // No failure means the share went through.
          if (!failure) return self->shareFinished(target, true);
          // Only cancelling and missing photo access have their own paths. Another ShareError, or
          // a failure of another type, ends in shareFailed.
          if (auto* error = std::get_if<ShareError>(&*failure)) {
            if (*error == ShareError::canceled) return self->shareFinished(target, false);
            if (*error == ShareError::needAuth) return self->requestPhotoAccess();
          }
          self->shareFailed();
        });
      });
}

void ShareChildViewController::restoreGrid() {
  ui::setAlpha(sheetContentVC_->view(), 1);
  hideSpinner();
}

// Serves both success and cancel: the outcome is logged at once, while the grid is restored in a
// later turn of the main queue. The sheet stays open, so another target can be chosen.
void ShareChildViewController::shareFinished(Name target, bool isCompleted) {
  viewModel_->logShareFinished(target, isCompleted);
  QPointer<ShareChildViewController> self(this);
  dispatch::DispatchQueue::main().async([self] {
    if (self) self->restoreGrid();
  });
}

void ShareChildViewController::shareFailed() {
  QPointer<ShareChildViewController> self(this);
  dispatch::DispatchQueue::main().async([self] {
    if (!self) return;
    // The grid is made usable before the delayed dismissal, so it does not stay dimmed under a
    // spinner in the meantime.
    self->restoreGrid();
    self->dismissWithSnack(localizedText(*self->services_, "shareError"));
  });
}

// Waits kDismissDelaySeconds, dismisses the sheet and shows the text only once it is gone. The
// snack model is captured apart from self because that last step must work without the sheet; with
// no snack model the sheet just closes.
void ShareChildViewController::dismissWithSnack(const QString& text) {
  QPointer<ShareChildViewController> self(this);
  QPointer<ui::SnackBarViewModel> snack = snackModel_;
  ui::KitClock::current().schedule(kDismissDelaySeconds, [self, snack, text] {
    if (!self) return;
    self->dismiss(true, [snack, text] {
      if (snack) snack->show(text);
    });
  });
}

// Takes the same delayed way out as dismissWithSnack, but ends by setting the snack model's
// authModel instead of showing a text. The grid is restored after the dismissal, if the controller
// is still there.
void ShareChildViewController::requestPhotoAccess() {
  QPointer<ShareChildViewController> self(this);
  QPointer<ui::SnackBarViewModel> snack = snackModel_;
  ui::KitClock::current().schedule(kDismissDelaySeconds, [self, snack] {
    if (!self) return;
    self->dismiss(true, [self, snack] {
      if (self) self->restoreGrid();
      if (snack) snack->authModel = ui::SnackBarViewModel::ShowAuthGalleryModel{true};
    });
  });
}

}  // namespace sharing

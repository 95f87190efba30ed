/*
 * Loads the album list in the background and shows it in a table. viewDidLoad starts the spinner
 * and asks for library access; the answer starts loadAlbums, which fetches on a global queue and
 * returns to the main queue to store albums_, stop the spinner and reveal the table. The table
 * then reads albums_ through numberOfRows and cellForRow, and a picked row goes out through
 * didSelectAlbum. The worker gets copies of what it needs and does not touch the screen.
 */
#include "intake/PickAlbumVC.h"

#include <QPointer>
#include <QPushButton>
#include <QShortcut>

#include "intake/ImageConversion.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/NavigationController.h"
#include "ui/Palette.h"

namespace intake {

namespace {
// "gray" at 0.8 over the black below: opaque, since a translucent view over a window that
// paints nothing behind it shows whatever was drawn there before.
QColor albumGrey() {
  // Scaling each channel by 0.8 gives the colour of alpha 0.8 over black: a channel of 0.5 becomes
  // 0.4.
  const QColor gray = ui::namedColor("gray");
  return QColor::fromRgbF(gray.redF() * 0.8f, gray.greenF() * 0.8f, gray.blueF() * 0.8f);
}
}  // namespace

PickAlbumCell::PickAlbumCell(QWidget* parent)
    : uikit::TableViewCell(parent),
      thumbnail(new uikit::ImageView(this)),
      title(new QLabel(this)),
      numberOfItems(new QLabel(this)) {
  setBackgroundColor(albumGrey());
  thumbnail->setContentMode(uikit::ContentMode::aspectFill);
  thumbnail->setFixedSize(78, 78);
  title->setFont(uikit::systemFont(16));
  title->setStyleSheet("color: white");
  numberOfItems->setFont(uikit::systemFont(12));
  numberOfItems->setStyleSheet("color: white");
}

void PickAlbumCell::resizeEvent(QResizeEvent* event) {
  uikit::TableViewCell::resizeEvent(event);
  thumbnail->move(10, 6);
  // The stack of title and number sits 10 after the thumbnail, centred on it.
  int x = 10 + 78 + 10;
  // In a cell 320 wide x is 98, which leaves 320 - 98 - 10 = 212 for the text. A very narrow cell
  // gives 0 instead of a negative width.
  int width = std::max(0, this->width() - x - 10);
  int titleHeight = title->sizeHint().height(), numberHeight = numberOfItems->sizeHint().height();
  // With a title 20 high and a number 14 high, top is 6 + (78 - 34) / 2 = 28, so the pair has 22
  // above and below it within the thumbnail's height.
  int top = 6 + (78 - titleHeight - numberHeight) / 2;
  title->setGeometry(x, top, width, titleHeight);
  numberOfItems->setGeometry(x, top + titleHeight, width, numberHeight);
}

PickAlbumView::PickAlbumView(QWidget* parent)
    : uikit::View(parent),
      tableView(new uikit::TableView(uikit::TableView::Style::plain, this)),
      spinner(new uikit::ActivityIndicator(uikit::ActivityIndicator::Style::medium, this)) {
  spinner->setColor(Qt::white);
  setBackgroundColor(ui::namedColor("black"));
}

void PickAlbumView::resizeEvent(QResizeEvent* event) {
  uikit::View::resizeEvent(event);
  tableView->setGeometry(rect());
  QSize size = spinner->sizeHint();
  spinner->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                       size.height());
}

PickAlbumVC::PickAlbumVC(std::shared_ptr<PickAlbumsManager> albumsManager,
                         std::shared_ptr<AccessChecker> accessChecker, QObject* parent)
    : uikit::Screen(parent),
      albumsManager_(std::move(albumsManager)),
      accessChecker_(std::move(accessChecker)) {
  navigationItem().setTitle(
      QString::fromStdString(ImagePickerConfiguration::shared().wordings.albumsTitle));
}

bool PickAlbumVC::prefersStatusBarHidden() const {
  return ImagePickerConfiguration::shared().hidesStatusBar;
}

void PickAlbumVC::loadView() {
  v_ = new PickAlbumView;
  setView(v_);
}

void PickAlbumVC::viewDidLoad() {
  v_->setBackgroundColor(albumGrey());
  auto* cancel =
      new QPushButton(QString::fromStdString(ImagePickerConfiguration::shared().wordings.cancel));
  cancel->setFlat(true);
  cancel->setCursor(Qt::PointingHandCursor);
  cancel->setStyleSheet("QPushButton { color: white; border: none; font-size: 17px; }");
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { close(); });
  navigationItem().setLeftItems({cancel});
  // The keyboard's way out of a list, as a desktop expects.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), v_);
  // Window scope lets Escape work whichever widget of the window has the focus, not just v_.
  escape->setContext(Qt::WindowShortcut);
  QObject::connect(escape, &QShortcut::activated, this, [this] { close(); });
  setupTableView();
  v_->spinner->startAnimating();
  QPointer<PickAlbumVC> self(this);
  // The status is not examined: the albums are loaded whatever the answer. The guarded pointer
  // covers a screen destroyed while the question is still open.
  accessChecker_->requestLibraryAccess([self](AuthorizationStatus) {
    if (self) self->loadAlbums();
  });
}

void PickAlbumVC::setupTableView() {
  auto* table = v_->tableView;
  table->setRowBackgroundColor(albumGrey());
  // Stays hidden until loadAlbums has its result, so the spinner does not run over an empty list.
  table->hide();
  table->setDataSource(this);
  table->setDelegate(this);
  table->registerCell(PickAlbumCell::reuseIdentifier, [] { return new PickAlbumCell; });
}

void PickAlbumVC::loadAlbums() {
  QPointer<PickAlbumVC> self(this);
  // The copied shared pointer keeps the manager alive for the fetch even if the screen goes away.
  // self is carried through the worker untouched and tested on the main queue, before the screen
  // is used.
  auto manager = albumsManager_;
  // Read here, on the main thread, where the configuration is set.
  const auto& configuration = ImagePickerConfiguration::shared();
  auto mediaType = configuration.library.mediaType;
  auto title = configuration.wordings.allPhotos;
  dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated)
      .async([self, manager, mediaType, title] {
        auto albums = manager->fetchAlbums(mediaType, title);
        dispatch::DispatchQueue::main().async([self, albums = std::move(albums)] {
          if (!self) return;
          self->albums_ = albums;
          self->v_->spinner->stopAnimating();
          self->v_->tableView->show();
          self->v_->tableView->reloadData();
        });
      });
}

void PickAlbumVC::close() {
  // The list is shown inside a navigation stack of its own, which is what was presented.
  if (auto* navigation = navigationController())
    navigation->dismiss(true);
  else
    dismiss(true);
}

int PickAlbumVC::numberOfRows(uikit::TableView&, int) {
  return static_cast<int>(albums_.size());
}

uikit::TableViewCell* PickAlbumVC::cellForRow(uikit::TableView& table, uikit::IndexPath indexPath) {
  auto* cell = table.dequeueReusableCell(PickAlbumCell::reuseIdentifier, indexPath);
  auto* albumCell = qobject_cast<PickAlbumCell*>(cell);
  // Covers a row beyond albums_ and a cell of another type: the table still gets a cell, a plain
  // new one if the dequeue gave null.
  if (!albumCell || indexPath.item >= static_cast<int>(albums_.size()))
    return cell ? cell : new uikit::TableViewCell;
  const auto& album = albums_[indexPath.item];
  albumCell->thumbnail->setBackgroundColor(ui::namedColor("gray"));
  // An album without a thumbnail sets an empty image, which removes the picture a reused cell had
  // from another album and lets the grey background show.
  albumCell->thumbnail->setImage(album.thumbnail ? toQImage(*album.thumbnail) : QImage());
  albumCell->title->setText(QString::fromStdString(album.title));
  albumCell->numberOfItems->setText(QString::number(album.numberOfItems));
  return albumCell;
}

void PickAlbumVC::didSelectRow(uikit::TableView&, uikit::IndexPath indexPath) {
  if (didSelectAlbum && indexPath.item < static_cast<int>(albums_.size()))
    didSelectAlbum(albums_[indexPath.item]);
}

}  // namespace intake

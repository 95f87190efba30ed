/*
 * Declares a screen that acts as its own table data source and delegate, together with its row
 * cell and root view. didSelectAlbum is set from outside and receives the picked album. albums_ is
 * empty until the load finishes, and v_ is null until loadView has run.
 */
#pragma once
// The album list of the picker: one row per album of the library (thumbnail, title, count),
// loaded off the main queue once the library answers; picking a row reports the album.

#include <QLabel>
#include <functional>
#include <memory>
#include <vector>

#include "intake/models/AccessChecker.h"
#include "intake/models/PickAlbumsManager.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Widgets.h"

namespace intake {

class PickAlbumCell : public uikit::TableViewCell {
  Q_OBJECT
 public:
  static constexpr const char* reuseIdentifier = "AlbumCell";
  explicit PickAlbumCell(QWidget* parent = nullptr);

  uikit::ImageView* thumbnail;
  QLabel* title;
  QLabel* numberOfItems;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

class PickAlbumView : public uikit::View {
  Q_OBJECT
 public:
  explicit PickAlbumView(QWidget* parent = nullptr);
  uikit::TableView* tableView;
  uikit::ActivityIndicator* spinner;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

class PickAlbumVC : public uikit::Screen,
                    public uikit::TableViewDataSource,
                    public uikit::TableViewDelegate {
  Q_OBJECT
 public:
  PickAlbumVC(std::shared_ptr<PickAlbumsManager> albumsManager,
              std::shared_ptr<AccessChecker> accessChecker, QObject* parent = nullptr);

  // May stay empty, since didSelectRow tests it before the call. Picking a row does not close the
  // list by itself.
  std::function<void(const PickAlbum&)> didSelectAlbum;
  // Gives a reference to the live list, which a finished load replaces; copy it to keep the
  // contents.
  const std::vector<PickAlbum>& albums() const { return albums_; }
  PickAlbumView* v() const { return v_; }
  bool prefersStatusBarHidden() const;

  void close();

  int numberOfRows(uikit::TableView&, int section) override;
  uikit::TableViewCell* cellForRow(uikit::TableView& table, uikit::IndexPath indexPath) override;
  // 78 for the thumbnail plus 6 above and 6 below, as PickAlbumCell::resizeEvent places it; the
  // two have to change together.
  double heightForRow(uikit::TableView&, uikit::IndexPath) override { return 90; }
  void didSelectRow(uikit::TableView&, uikit::IndexPath indexPath) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;

 private:
  void setupTableView();
  void loadAlbums();

  std::vector<PickAlbum> albums_;
  std::shared_ptr<PickAlbumsManager> albumsManager_;
  PickAlbumView* v_ = nullptr;
  std::shared_ptr<AccessChecker> accessChecker_;
};

}  // namespace intake

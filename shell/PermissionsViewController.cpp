/*
 * Builds a page with one combo box per permission and a checkable picture list that is visible
 * only while photo access is limited. A static table ties each permission to its statuses and
 * their texts, and a combo box index is also an index into that table. A user's choice goes
 * through choose() into the permission store, after which fillSelection() brings the list in line
 * with the store. Ticking a picture goes the other way, through keepSelection(), which writes the
 * whole list back.
 */
#include "shell/PermissionsViewController.h"

#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <set>
#include <vector>

#include "platform/ui/Widgets.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace shell {

namespace {

using desktop::AuthorizationStatus;
using desktop::PermissionKind;

// The order of options is the order of the entries in the combo box, so choose() can turn an index
// straight into a status.
struct Row {
  PermissionKind kind;
  const char* title;
  std::vector<std::pair<AuthorizationStatus, const char*>> options;
};

// Built once on first use and never changed, which lets rowOf() and choose() hold references into
// it. Only the photo row offers limited, and it puts it at index 2, before denied; the other rows
// have three entries.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = [] {
    std::vector<std::pair<AuthorizationStatus, const char*>> plain = {
        {AuthorizationStatus::notDetermined, "permissionsNotAsked"},
        {AuthorizationStatus::authorized, "permissionsAllowed"},
        {AuthorizationStatus::denied, "permissionsDenied"}};
    return std::vector<Row>{
        {PermissionKind::camera, "permissionsCamera", plain},
        {PermissionKind::microphone, "permissionsMicrophone", plain},
        {PermissionKind::photoLibrary,
         "permissionsPhotos",
         {{AuthorizationStatus::notDetermined, "permissionsNotAsked"},
          {AuthorizationStatus::authorized, "permissionsAllPhotos"},
          {AuthorizationStatus::limited, "permissionsSelectedPhotos"},
          {AuthorizationStatus::denied, "permissionsNoPhotos"}}},
        {PermissionKind::notifications, "permissionsNotifications", plain},
        {PermissionKind::tracking, "permissionsTracking", plain},
    };
  }();
  return table;
}

// A kind without a row falls back to the first one, the camera, so the result is always a valid
// reference.
const Row& rowOf(PermissionKind kind) {
  for (const auto& row : rows())
    if (row.kind == kind) return row;
  return rows().front();
}

}  // namespace

PermissionsViewController::PermissionsViewController(desktop::PermissionStore& permissions,
                                                     PictureList pictures, QObject* parent)
    : uikit::Screen(parent), permissions_(permissions), pictures_(std::move(pictures)) {
  navigationItem().setTitle(ui::localized("permissionsTitle"));
}

// Null for a kind without a row, and for every kind before loadView has filled choices_.
QComboBox* PermissionsViewController::choice(PermissionKind kind) const {
  for (const auto& [k, box] : choices_)
    if (k == kind) return box;
  return nullptr;
}

void PermissionsViewController::loadView() {
  auto* page = new uikit::View;
  page->setBackgroundColor(ui::namedColor("black"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);
  auto* heading = new QLabel(ui::localized("permissionsTitle"));
  heading->setFont(uikit::systemFont(28, uikit::FontWeight::bold));
  heading->setStyleSheet("color: white");
  column->addWidget(heading);
  std::vector<QLabel*> labels;
  std::vector<QComboBox*> boxes;
  for (const auto& row : rows()) {
    auto* line = new uikit::View;
    line->setBackgroundColor(ui::namedColor("hole"));
    line->setCornerRadius(12);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(16, 10, 12, 10);
    layout->setSpacing(6);
    auto* label = new QLabel(ui::localized(row.title));
    label->setFont(uikit::systemFont(17));
    label->setStyleSheet("color: white");
    auto* box = new QComboBox;
    box->setStyleSheet(
        "QComboBox { background: #2C2C31; color: white; border: none; border-radius: 8px;"
        " padding: 6px 10px; font-size: 15px; }"
        " QComboBox QAbstractItemView { background: #2C2C31; color: white; }");
    for (const auto& [status, text] : row.options) box->addItem(ui::localized(text));
    auto current = permissions_.status(row.kind);
    // A status the row does not offer matches nothing, and the box stays on its first entry, the
    // one for notDetermined.
    for (int i = 0; i < static_cast<int>(row.options.size()); ++i)
      if (row.options[i].first == current) box->setCurrentIndex(i);
    layout->addWidget(label, 1);
    layout->addWidget(box);
    column->addWidget(line);
    labels.push_back(label);
    boxes.push_back(box);
    choices_.emplace_back(row.kind, box);
    PermissionKind kind = row.kind;
    // activated fires only when the user picks an entry, so setting the current index from code,
    // as above, never writes to the store.
    QObject::connect(box, QOverload<int>::of(&QComboBox::activated), this,
                     [this, kind](int index) { choose(kind, index); });
  }
  // The choices line up right of the longest name, each as wide as the widest one's text while the
  // row has room for it (a fixed width ran out of its row in a phone's narrowest window).
  for (auto* label : labels) longestName_ = std::max(longestName_, label->sizeHint().width());
  for (auto* label : labels) label->setMinimumWidth(longestName_);
  for (auto* box : boxes) widestChoice_ = std::max(widestChoice_, box->sizeHint().width());
  selection_ = new QListWidget;
  selection_->setStyleSheet(
      "QListWidget { background: #1C1C1F; color: white; border: none; border-radius: 12px;"
      " padding: 8px; font-size: 15px; }");
  column->addWidget(selection_, 1);
  // Takes up the free height while the list is hidden, which keeps the Done button at the bottom.
  column->addStretch();
  // Every tick is stored at once, so the Done button only has to close the page.
  QObject::connect(selection_, &QListWidget::itemChanged, this, [this] { keepSelection(); });
  auto* done = new QPushButton(ui::localized("PhotoPickerDone"));
  done->setStyleSheet(
      "QPushButton { background: #0A84FF; color: white; border-radius: 12px; padding: 14px;"
      " font-size: 17px; font-weight: 600; }");
  QObject::connect(done, &QPushButton::clicked, this, [this] { dismiss(true); });
  column->addWidget(done);
  setView(page);
  // Has to come after selection_ is created, since it decides whether the list shows and fills it.
  fillSelection();
}

void PermissionsViewController::viewDidLayoutSubviews() {
  // The page's and the row's margins and the room between a name and its choice.
  const int room = view()->width() - 2 * 16 - (16 + 12) - 6 - longestName_;
  // With a 390 wide page and a longest name of 120, room is 390 - 32 - 28 - 6 - 120 = 204, so a
  // widest choice of 160 keeps its 160. On a 320 wide page room is 134 and all boxes shrink to
  // that. The lower bound of 0 stops a very narrow page from giving a negative width.
  const int width = std::max(0, std::min(widestChoice_, room));
  for (const auto& [kind, box] : choices_) box->setFixedWidth(width);
}

// Stores the status behind the picked entry. An index outside the row's options, such as -1 for no
// entry, is ignored.
void PermissionsViewController::choose(PermissionKind kind, int index) {
  const auto& options = rowOf(kind).options;
  if (index < 0 || index >= static_cast<int>(options.size())) return;
  auto status = options[index].first;
  // Leaving limited only hides the list, so its ticks are still there when the user comes back to
  // it. They are stored before the status changes, and fillSelection() then reads them back from
  // the store.
  if (status == AuthorizationStatus::limited) keepSelection();
  permissions_.setStatus(kind, status);
  fillSelection();
}

// Rebuilds the list from the store: one row per library picture, ticked if its identifier is in
// the stored selection. When access is not limited it returns early and leaves the hidden rows as
// they were.
void PermissionsViewController::fillSelection() {
  bool limited = permissions_.status(PermissionKind::photoLibrary) == AuthorizationStatus::limited;
  selection_->setVisible(limited);
  if (!limited) return;
  auto chosen = permissions_.limitedSelection();
  std::set<std::string> kept(chosen.begin(), chosen.end());
  // Setting flags and check states would emit itemChanged and run keepSelection() on a half-filled
  // list, overwriting the stored selection with a partial one.
  QSignalBlocker quiet(selection_);
  selection_->clear();
  if (!pictures_) return;
  for (const auto& identifier : pictures_()) {
    auto* item = new QListWidgetItem(QString::fromStdString(identifier), selection_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(kept.count(identifier) ? Qt::Checked : Qt::Unchecked);
  }
}

// Replaces the stored selection with the ticked rows, reading each identifier back from the row's
// text, so that text must stay the bare identifier. A stored picture that is no longer in the
// library has no row and drops out here.
void PermissionsViewController::keepSelection() {
  std::vector<std::string> identifiers;
  for (int i = 0; i < selection_->count(); ++i)
    if (selection_->item(i)->checkState() == Qt::Checked)
      identifiers.push_back(selection_->item(i)->text().toStdString());
  permissions_.setLimitedSelection(identifiers);
}

}  // namespace shell

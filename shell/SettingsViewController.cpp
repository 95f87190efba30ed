/*
 * Shows a table of settings rows produced by a generator, above a version label that counts taps.
 * applySnapshot() asks the generator for items and reloads the table, which then calls
 * numberOfRows() and cellForRow() on that snapshot. Cells run the callbacks of their row
 * themselves; a switch also reports to the screen, which takes a new snapshot so that rows
 * depending on the setting follow. Links, the support address and nested pages are handled in
 * didSelectRow(), and a nested page is this same class over another generator.
 */
#include "shell/SettingsViewController.h"

#include <QApplication>
#include <QPainter>
#include <cstdio>

#include "foundation/Fatal.h"
#include "platform/ui/NavigationController.h"
#include "shell/Navigation.h"
#include "shell/Tabs.h"
#include "shell/models/Bundle.h"
#include "shell/models/ViAnalytics.h"
#include "ui/Alert.h"
#include "ui/KitResources.h"
#include "ui/Palette.h"

namespace shell {

namespace {

void prepareCell(uikit::TableViewCell* cell) {
  cell->setBackgroundColor(ui::namedColor("black"));
}

QLabel* whiteLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setStyleSheet("color: white");
  label->setFont(uikit::systemFont(17));
  return label;
}

// Cell and name must agree with a registration in loadView. A missing cell or one of another type
// is reported as fatal with the name, rather than being used as a null pointer.
template <class Cell>
Cell* dequeue(uikit::TableView& table, uikit::IndexPath index, const char* name) {
  auto* cell = dynamic_cast<Cell*>(table.dequeueReusableCell(name, index));
  if (!cell) foundation::fatal(std::string("Could not dequeue cell with identifier ") + name);
  return cell;
}

// In a row 60 high, the 31 high switch gets (60 - 31) / 2 = 14 in whole pixels.
int centredTop(QWidget* cell, QWidget* view) {
  return (cell->height() - view->sizeHint().height()) / 2;
}

// The phone's switch: a rounded track, "primary" when on, with a white knob at the end the state
// names. A style sheet can colour a check box's indicator but not give it a knob, and a track
// without one does not read as a switch.
class SwitchControl : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;
  // The one place that sets the switch's size: SwitchSettingCell::resizeEvent takes both its
  // position and its extent from here.
  QSize sizeHint() const override { return {51, 31}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  // A check box normally reacts only to the area its style gives the indicator and label; here the
  // whole painted track must respond.
  bool hitButton(const QPoint& position) const override { return rect().contains(position); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    // Half a pixel comes off each side, so at 51 by 31 the track is 50 by 30 and its ends are half
    // circles of radius 15.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? ui::namedColor("primary") : QColor(0x39, 0x39, 0x3d));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double inset = 2, side = track.height() - 2 * inset;
    // At full size the knob is 30 - 4 = 26 wide. Its left edge is at 50.5 - 2 - 26 = 22.5 when on
    // and at 0.5 + 2 = 2.5 when off.
    const double x = isChecked() ? track.right() - inset - side : track.left() + inset;
    const QRectF knob(x, track.top() + inset, side, side);
    // The shadow is drawn first and one pixel lower, so the knob covers all of it but a thin lower
    // edge.
    painter.setBrush(QColor(0, 0, 0, 40));
    painter.drawEllipse(knob.translated(0, 1));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
  }
};

}  // namespace

QString richText(const AttributedText& text) {
  QString html;
  std::size_t position = 0;
  auto escaped = [&](std::size_t from, std::size_t length) {
    return QString::fromStdString(text.text.substr(from, length)).toHtmlEscaped();
  };
  for (const auto& span : text.spans) {
    // Spans must be sorted and must not overlap. One that starts before the text already written
    // would repeat it, and one that starts past the end would make substr throw, so both are left
    // out.
    if (span.start < position || span.start > text.text.size()) continue;
    html += escaped(position, span.start - position);
    // Both values go in through one arg() call, so a "%1" or "%2" inside the row's text is not
    // taken for a placeholder.
    html += QString("<span style=\"color:%1\">%2</span>")
                .arg(ui::namedColor(span.colorName).name(), escaped(span.start, span.length));
    position = std::min(text.text.size(), span.start + span.length);
  }
  html += escaped(position, std::string::npos);
  return "<span style=\"color:white\">" + html + "</span>";
}

// --- cells

LinkSettingCell::LinkSettingCell(QWidget* parent) : uikit::TableViewCell(parent) {
  prepareCell(this);
  titleLabel = whiteLabel(this);
  arrowImageView = new uikit::ImageView(ui::image("picRightArrow"), this);
}

// The title ends exactly where the arrow begins: in a 375 wide cell it runs from 24 to 327, and
// the arrow from 327 to 351.
void LinkSettingCell::resizeEvent(QResizeEvent*) {
  titleLabel->setGeometry(24, 0, width() - 72, height());
  arrowImageView->setGeometry(width() - 24 - 24, (height() - 24) / 2, 24, 24);
}

SwitchSettingCell::SwitchSettingCell(QWidget* parent) : uikit::TableViewCell(parent) {
  prepareCell(this);
  titleLabel = whiteLabel(this);
  switchButton = new SwitchControl(this);
  switchButton->setCursor(Qt::PointingHandCursor);
  // clicked comes from the user only. cellForRow() sets the state with setChecked(), which does
  // not emit it, so filling a cell cannot trigger another reload.
  connect(switchButton, &QCheckBox::clicked, this, [this] { togglSwitch(); });
}

// The row's completion runs before the delegate, because the delegate rebuilds the rows and they
// should be built from the setting as it is after the change.
void SwitchSettingCell::togglSwitch() {
  bool isOn = switchButton->isChecked();
  if (completion) completion(isOn);
  if (delegate) delegate->switchChanged(isOn);
}

// In a 375 wide cell the switch starts at 375 - 24 - 51 = 300 and the title ends at 289, which
// leaves 11 between them.
void SwitchSettingCell::resizeEvent(QResizeEvent*) {
  titleLabel->setGeometry(24, 0, width() - 110, height());
  QSize size = switchButton->sizeHint();
  switchButton->setGeometry(width() - 24 - size.width(), centredTop(this, switchButton),
                            size.width(), size.height());
}

ContactUsCell::ContactUsCell(QWidget* parent) : uikit::TableViewCell(parent) {
  prepareCell(this);
  titleLabel = new ui::CopyableLabel(this);
  titleLabel->setTextFormat(Qt::RichText);
  titleLabel->setFont(uikit::systemFont(17));
  // On a narrow window the address goes on a line of its own rather than being cut off.
  titleLabel->setWordWrap(true);
}

void ContactUsCell::resizeEvent(QResizeEvent*) {
  titleLabel->setGeometry(24, 0, width() - 48, height());
}

ClickSettingCell::ClickSettingCell(QWidget* parent) : uikit::TableViewCell(parent) {
  prepareCell(this);
  button = new QPushButton(this);
  button->setFlat(true);
  button->setFont(uikit::systemFont(17));
  button->setStyleSheet(QString("QPushButton { color: %1; border: none; text-align: left; }"
                                " QPushButton:pressed { color: lightgray; }")
                            .arg(ui::namedColor("blue").name()));
  connect(button, &QPushButton::clicked, this, [this] { tapCell(); });
  connect(this, &uikit::TableViewCell::tapped, this, [this] { tapCell(); });
}

// The action runs first, so the text asked for afterwards can reflect its result. Without
// changeTextCompletion the button keeps its text.
void ClickSettingCell::tapCell() {
  if (completion) completion();
  if (changeTextCompletion) button->setText(QString::fromStdString(changeTextCompletion()));
}

void ClickSettingCell::resizeEvent(QResizeEvent*) {
  button->setGeometry(24, centredTop(this, button), width() - 48, button->sizeHint().height());
}

// --- the screen

std::shared_ptr<const SettingsItemGenerator> SettingsViewController::standardGenerator(
    defaults::UserDefaults& defaults) {
  auto localized = [](const std::string& key) { return ui::localized(key).toStdString(); };
  // The debug rows are a generator of their own, handed to the main one; the quit callback ends
  // the application's event loop.
  auto debug =
      std::make_shared<DebugGenerator>(DebugEnvironment::current([] { QApplication::quit(); }));
  return std::make_shared<ItemsGenerator>(SettingsEnvironment::current(localized), defaults, debug);
}

SettingsViewController::SettingsViewController(
    std::shared_ptr<const SettingsItemGenerator> generator, defaults::UserDefaults& defaults,
    std::function<std::string()> distinctId, QObject* parent)
    : uikit::Screen(parent),
      generator_(std::move(generator)),
      defaults_(defaults),
      distinctId_(std::move(distinctId)),
      taps_(VersionTapCounter::configuredThreshold(), defaults) {}

// Created on first call, so it may be asked for before the view is loaded. loadView then gives it
// a parent, and the layout and tap code can use versionLabel_ directly.
QLabel* SettingsViewController::versionLabel() {
  if (versionLabel_) return versionLabel_;
  versionLabel_ = new QLabel(QString::fromStdString(
      versionText(Bundle::shortVersion(), Bundle::buildNumber(), Bundle::isSandboxReceipt())));
  versionLabel_->setStyleSheet("color: rgba(255, 255, 255, 82)");
  versionLabel_->setFont(uikit::systemFont(13));
  versionLabel_->setAlignment(Qt::AlignCenter);
  return versionLabel_;
}

void SettingsViewController::tapVersion() {
  taps_.tap();
}

void SettingsViewController::loadView() {
  auto* page = new uikit::View;
  page->setBackgroundColor(ui::namedColor("black"));
  tableView_ = new uikit::TableView(uikit::TableView::Style::insetGrouped, page);
  tableView_->setStyleSheet(
      QString("background: %1; border: none;").arg(ui::namedColor("black").name()));
  tableView_->setRowBackgroundColor(ui::namedColor("black"));
  tableView_->setDelegate(this);
  // These names are the keys cellForRow() dequeues by, so they have to be registered before the
  // first reload in viewDidLoad.
  tableView_->registerCell("LinkSettingCell", [] { return new LinkSettingCell; });
  tableView_->registerCell("SwitchSettingCell", [] { return new SwitchSettingCell; });
  tableView_->registerCell("ContactUsCell", [] { return new ContactUsCell; });
  tableView_->registerCell("ClickSettingCell", [] { return new ClickSettingCell; });
  versionLabel()->setParent(page);
  setView(page);
}

void SettingsViewController::viewDidLoad() {
  ViAnalytics::log(AmplitudeEvent::screen_viewed, analyticProperties);
  tableView_->setDataSource(this);
  applySnapshot(true);
  // Guards the tap callback, which becomes a no-op if the screen is destroyed while the label
  // still exists.
  QPointer<SettingsViewController> self(this);
  struct TapFilter : QObject {
    std::function<void()> tapped;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::MouseButtonRelease) tapped();
      // Returning false passes the event on, so the label still handles the mouse as usual.
      return false;
    }
  };
  auto* filter = new TapFilter;
  // The label owns the filter, so the two are destroyed together.
  filter->setParent(versionLabel_);
  filter->tapped = [self] {
    if (self) self->tapVersion();
  };
  versionLabel_->installEventFilter(filter);
}

// The title goes to the tab controller's navigation item and also to its left bar item, where
// there is one. Outside a tab bar controller there is nothing to update.
void SettingsViewController::viewWillAppear(bool) {
  auto* tabs = tabBarController();
  if (!tabs) return;
  QString title = ui::localized("settingsTitle");
  tabs->navigationItem().setTitle(title);
  if (auto* bar = dynamic_cast<DefaultTabBarController*>(tabs))
    if (bar->leftBarButtonItem()) bar->leftBarButtonItem()->titleLabel()->setText(title);
}

// Places the label from the bottom up and gives the rest to the table. On a page 800 high with a
// label of 16, the label starts at 752 and the table is 736 high; a very low page gives the table
// 0 rather than a negative height.
void SettingsViewController::viewDidLayoutSubviews() {
  QWidget* page = view();
  const int labelHeight = versionLabel_->sizeHint().height();
  const int labelTop = page->height() - 32 - labelHeight;
  versionLabel_->setGeometry(0, labelTop, page->width(), labelHeight);
  tableView_->setGeometry(0, 0, page->width(), std::max(0, labelTop - 16));
}

// Replaces the whole snapshot and then reloads, so the row count and the cells come from the same
// list. Before loadView only the snapshot is updated. The animation flag has no effect.
void SettingsViewController::applySnapshot(bool) {
  currentSnapshot_ = generator_->items();
  if (tableView_) tableView_->reloadData();
}

// The new value is not needed, since the generator builds the rows afresh.
void SettingsViewController::switchChanged(bool) {
  applySnapshot(true);
}

int SettingsViewController::numberOfRows(uikit::TableView&, int) {
  return static_cast<int>(currentSnapshot_.size());
}

uikit::TableViewCell* SettingsViewController::cellForRow(uikit::TableView& table,
                                                         uikit::IndexPath index) {
  const Item& item = currentSnapshot_.at(static_cast<std::size_t>(index.item));
  // Picks the cell by the type the item holds. Cells are reused, so each branch has to set
  // everything that differs between two rows of its kind.
  return std::visit(
      [&](const auto& row) -> uikit::TableViewCell* {
        using T = std::decay_t<decltype(row)>;
        if constexpr (std::is_same_v<T, LinkToWebItem> || std::is_same_v<T, SettingsItem>) {
          auto* cell = dequeue<LinkSettingCell>(table, index, "LinkSettingCell");
          cell->titleLabel->setText(QString::fromStdString(row.title));
          return cell;
        } else if constexpr (std::is_same_v<T, SwitchItem>) {
          auto* cell = dequeue<SwitchSettingCell>(table, index, "SwitchSettingCell");
          cell->titleLabel->setText(QString::fromStdString(row.title));
          cell->switchButton->setChecked(row.isSwitchOn);
          cell->completion = row.completion;
          cell->delegate = this;
          return cell;
        } else if constexpr (std::is_same_v<T, ContactUsItem>) {
          auto* cell = dequeue<ContactUsCell>(table, index, "ContactUsCell");
          cell->titleLabel->setText(richText(*row.text));
          cell->titleLabel->replacedText = QString::fromStdString(row.copyText);
          return cell;
        } else {
          // Reached by the one kind not named above. Both callbacks are assigned even when the row
          // has none, so a reused cell does not run those of its former row.
          auto* cell = dequeue<ClickSettingCell>(table, index, "ClickSettingCell");
          cell->button->setText(QString::fromStdString(row.title));
          cell->completion = row.completion;
          cell->changeTextCompletion = row.changeTextCompletion;
          return cell;
        }
      },
      item.type);
}

void SettingsViewController::didSelectRow(uikit::TableView&, uikit::IndexPath index) {
  if (index.item < 0 || index.item >= static_cast<int>(currentSnapshot_.size())) return;
  // A copy, so the item stays valid even if the snapshot is replaced while the tap is being
  // handled.
  const Item item = currentSnapshot_[static_cast<std::size_t>(index.item)];
  if (const auto* link = std::get_if<LinkToWebItem>(&item.type)) {
    if (link->event) ViAnalytics::log(*link->event, analyticProperties);
    showWebPage(this, link->url, desktop::URLOpener::shared());
  } else if (const auto* contact = std::get_if<ContactUsItem>(&item.type)) {
    // Without a source the identifier is empty and the mail address is still built.
    auto distinctId = distinctId_ ? distinctId_() : std::string();
    auto url = makeSupportMailURL(contact->copyText, currentLocaleIdentifier(), distinctId);
    if (!url) {
      std::printf("Settings: no support mail can be written to \"%s\"\n",
                  contact->copyText.c_str());
      return;
    }
    // Without a mail program the address is offered to copy, as the row's long press does.
    ui::openLink(this, *url, QString::fromStdString(contact->copyText),
                 desktop::URLOpener::shared());
  } else if (const auto* settings = std::get_if<SettingsItem>(&item.type)) {
    auto* navigation = navigationController();
    if (!navigation || !settings->generator) return;
    // The nested page shares the defaults and the identifier source, and uses the row's title as
    // its own. Pushing needs a navigation controller, so without one the tap does nothing.
    auto* next = new SettingsViewController(settings->generator, defaults_, distinctId_);
    next->navigationItem().setTitle(QString::fromStdString(settings->title));
    navigation->push(next, true);
  }
}

}  // namespace shell

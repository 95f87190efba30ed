#pragma once
// The settings tab: a list of rows from a generator (links, the support address, the quality
// switch, the debug section in test builds) over a small version label. The debug section is
// the same screen over the debug rows.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <memory>
#include <vector>

#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "shell/models/SettingsItems.h"
#include "shell/models/ViAnalytics.h"
#include "ui/Labels.h"

namespace shell {

class SwitchSettingCellDelegate {
 public:
  virtual ~SwitchSettingCellDelegate() = default;
  virtual void switchChanged(bool isOn) = 0;
};

class LinkSettingCell : public uikit::TableViewCell {
  Q_OBJECT
 public:
  explicit LinkSettingCell(QWidget* parent = nullptr);
  QLabel* titleLabel;
  uikit::ImageView* arrowImageView;

 protected:
  void resizeEvent(QResizeEvent*) override;
};

class SwitchSettingCell : public uikit::TableViewCell {
  Q_OBJECT
 public:
  explicit SwitchSettingCell(QWidget* parent = nullptr);
  QLabel* titleLabel;
  QCheckBox* switchButton;
  std::function<void(bool)> completion;
  SwitchSettingCellDelegate* delegate = nullptr;  // the screen, which outlives its cells
  void togglSwitch();

 protected:
  void resizeEvent(QResizeEvent*) override;
};

class ContactUsCell : public uikit::TableViewCell {
  Q_OBJECT
 public:
  explicit ContactUsCell(QWidget* parent = nullptr);
  ui::CopyableLabel* titleLabel;

 protected:
  void resizeEvent(QResizeEvent*) override;
};

class ClickSettingCell : public uikit::TableViewCell {
  Q_OBJECT
 public:
  explicit ClickSettingCell(QWidget* parent = nullptr);
  QPushButton* button;
  std::function<void()> completion;
  std::function<std::string()> changeTextCompletion;
  void tapCell();

 protected:
  void resizeEvent(QResizeEvent*) override;
};

class SettingsViewController : public uikit::Screen,
                               public uikit::TableViewDataSource,
                               public uikit::TableViewDelegate,
                               public SwitchSettingCellDelegate {
  Q_OBJECT
 public:
  // `defaults` counts the version taps that open the debug section; `distinctId` gives the
  // product-analytics client's distinct user identifier for the support mail (empty without);
  // the pages it opens get the same.
  SettingsViewController(std::shared_ptr<const SettingsItemGenerator> generator,
                         defaults::UserDefaults& defaults,
                         std::function<std::string()> distinctId = {}, QObject* parent = nullptr);
  // The standard rows of this build over `defaults`, with the debug section in test builds.
  static std::shared_ptr<const SettingsItemGenerator> standardGenerator(
      defaults::UserDefaults& defaults);

  const AnalyticProperties analyticProperties{{"screen_name", std::string("settings_screen")}};
  const std::vector<Item>& currentSnapshot() const { return currentSnapshot_; }
  uikit::TableView* tableView() { return tableView_; }
  QLabel* versionLabel();
  void tapVersion();
  void applySnapshot(bool animated);
  void switchChanged(bool isOn) override;

  int numberOfRows(uikit::TableView&, int) override;
  uikit::TableViewCell* cellForRow(uikit::TableView&, uikit::IndexPath) override;
  double heightForRow(uikit::TableView&, uikit::IndexPath) override { return 60; }
  void didSelectRow(uikit::TableView&, uikit::IndexPath) override;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidLayoutSubviews() override;

 private:
  std::shared_ptr<const SettingsItemGenerator> generator_;
  defaults::UserDefaults& defaults_;
  std::function<std::string()> distinctId_;
  uikit::TableView* tableView_ = nullptr;
  QLabel* versionLabel_ = nullptr;
  std::vector<Item> currentSnapshot_;
  VersionTapCounter taps_;
};

// The shown text of a row as rich text (white, its spans in their palette colours).
QString richText(const AttributedText& text);

}  // namespace shell

// sharinggallery: the result screen's command row at phone size, every command in it, and the
// rating dialog over it, for looking at the screens without a finished film.
//
//   sharinggallery [--rating] [--offered] [--screenshot out.png]
//
// --offered shows only what a result from a slower machine offers: improve quality, change size.

#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "platform/ui/MainQueue.h"
#include "platform/ui/Screen.h"
#include "sharing/CommandsViewController.h"
#include "sharing/RatingDialog.h"
#include "ui/Palette.h"

namespace {

// A black phone-sized page with the command row where the result screen puts it: 122 points high,
// above the 56-point main button and its 8-point margin.
class RowPage : public uikit::Screen {
 public:
  RowPage() { addChild(&row_); }
  sharing::CommandsViewController& row() { return row_; }

 protected:
  void loadView() override {
    auto* page = new uikit::View;
    page->setBackgroundColor(ui::Palette::black());
    row_.view()->setParent(page);
    row_.view()->show();
    setView(page);
  }
  void viewDidLayoutSubviews() override {
    QWidget* page = view();
    row_.view()->setGeometry(0, page->height() - 8 - 56 - 122, page->width(), 122);
  }

 private:
  sharing::CommandsViewController row_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  uikit::runMainQueueOnQt();
  QString screenshot;
  bool rating = false, offered = false;
  for (int i = 1; i < argc; ++i) {
    if (QString(argv[i]) == "--screenshot" && i + 1 < argc) screenshot = argv[++i];
    if (QString(argv[i]) == "--rating") rating = true;
    if (QString(argv[i]) == "--offered") offered = true;
  }

  uikit::Window window;
  auto* page = new RowPage;
  window.setRootScreen(page);
  window.resize(390, 844);
  window.setWindowTitle("Vivicanto: command row");
  page->row().items = {sharing::Command::shareVideo, sharing::Command::instagramColor,
                       sharing::Command::instagram, sharing::Command::improveQuality,
                       sharing::Command::changeSize};
  if (offered) page->row().items = {sharing::Command::improveQuality, sharing::Command::changeSize};
  page->row().applySnapshot(false);
  window.show();
  sharing::RatingDialog dialog(page);
  if (rating) QTimer::singleShot(200, [&dialog] { dialog.requestReview(); });

  if (!screenshot.isEmpty()) {
    QTimer::singleShot(1000, [&] {
      bool saved = window.grab().save(screenshot, "PNG");
      std::printf("%s %s\n", saved ? "wrote" : "could not write",
                  screenshot.toLocal8Bit().constData());
      app.exit(saved ? 0 : 1);
    });
  }
  return app.exec();
}

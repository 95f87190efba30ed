#include "platform/system/System.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/system/URLOpener.h"

namespace desktop {

namespace {
void startOpener(const QString& argument, std::function<void(bool)> completion) {
  auto answer = [completion](bool opened) {
    if (completion)
      dispatch::DispatchQueue::main().async([completion, opened] { completion(opened); });
  };
  if (argument.isEmpty()) return answer(false);
  dispatch::DispatchQueue::global(dispatch::QualityOfService::userInitiated)
      .async([argument = argument.toStdString(), answer] {
        answer(launchOpener({"xdg-open", argument}));
      });
}
}  // namespace

void openWithDefaultApplication(const QString& pathOrUrl, std::function<void(bool)> completion) {
  QUrl url(pathOrUrl);
  if (url.scheme().isEmpty()) url = QUrl::fromLocalFile(QFileInfo(pathOrUrl).absoluteFilePath());
  // A file:// URL cannot be mistaken for an option or a command whatever the file is called.
  startOpener(url.toString(QUrl::FullyEncoded), std::move(completion));
}

void showInFileManager(const QString& path, std::function<void(bool)> completion) {
  QFileInfo info(path);
  QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  startOpener(QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded), std::move(completion));
}

void Pasteboard::setString(const QString& text) {
  QGuiApplication::clipboard()->setText(text);
}

QString Pasteboard::string() {
  return QGuiApplication::clipboard()->text();
}

QString openSettingsURLString() {
  return {};
}

}  // namespace desktop

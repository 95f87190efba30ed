#pragma once
// (Namespace desktop: "system" is taken by the C library's system().)
// What the desktop offers in place of the phone's open-URL, pasteboard and share targets. Programs
// are started through argument lists, never through a shell, so a file name cannot become a
// command.

#include <QString>
#include <functional>

namespace desktop {

// Opens the file or URL with the desktop's default application (xdg-open). The completion gets,
// on the main queue and never before this returns, whether the desktop took it (see
// launchOpener): false without xdg-open or without an application for the file.
void openWithDefaultApplication(const QString& pathOrUrl,
                                std::function<void(bool opened)> completion = {});

// Shows the folder that holds the file in the file manager (the folder itself when given one);
// the completion as above.
void showInFileManager(const QString& path, std::function<void(bool opened)> completion = {});

// The general pasteboard: the desktop clipboard. Requires a QGuiApplication.
class Pasteboard {
 public:
  static void setString(const QString& text);
  // An empty text when the clipboard holds none.
  static QString string();
};

// The desktop has no per-application settings page: the text is empty and openers refuse it.
QString openSettingsURLString();

}  // namespace desktop

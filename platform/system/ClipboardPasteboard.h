#pragma once
// The desktop clipboard as a pasteboard of typed entries: the entries of the items become the
// formats of one clipboard content (later items win on an equal type; the desktop holds one item).
// An expiring content is cleared when its time comes, but only while the clipboard still holds it:
// what the user copied since stays. Requires a QGuiApplication; use on the main thread.

#include <QPointer>
#include <chrono>
#include <functional>

#include "platform/system/ShareClients.h"

class QMimeData;

namespace desktop {

class ClipboardPasteboard : public ItemPasteboard {
 public:
  using Clock = std::function<PasteboardDate()>;
  // Runs the work once the delay has passed (the main queue's delayed work by default).
  using Scheduler =
      std::function<void(std::chrono::duration<double> delay, std::function<void()> work)>;

  explicit ClipboardPasteboard(Clock clock = {}, Scheduler scheduler = {});
  ~ClipboardPasteboard() override;

  void setItems(std::vector<PasteboardItem> items,
                std::optional<PasteboardDate> expirationDate) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
  Clock clock_;
  Scheduler scheduler_;
};

}  // namespace desktop

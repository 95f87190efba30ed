#include "platform/system/ClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/dispatch/DispatchQueue.h"

namespace desktop {

// What was written last. Shared with the pending clear, which may outlive the pasteboard.
struct ClipboardPasteboard::State {
  QPointer<QMimeData> written;
  unsigned long generation = 0;
};

ClipboardPasteboard::ClipboardPasteboard(Clock clock, Scheduler scheduler)
    : state_(std::make_shared<State>()),
      clock_(std::move(clock)),
      scheduler_(std::move(scheduler)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  if (!scheduler_)
    scheduler_ = [](std::chrono::duration<double> delay, std::function<void()> work) {
      dispatch::DispatchQueue::main().asyncAfter(delay, std::move(work));
    };
}

ClipboardPasteboard::~ClipboardPasteboard() = default;

void ClipboardPasteboard::setItems(std::vector<PasteboardItem> items,
                                   std::optional<PasteboardDate> expirationDate) {
  auto* data = new QMimeData;
  for (const auto& item : items) {
    for (const auto& [type, value] : item) {
      QString format = QString::fromStdString(type);
      if (const auto* text = std::get_if<std::string>(&value))
        data->setData(format, QByteArray::fromStdString(*text));
      else {
        const auto& bytes = std::get<std::vector<std::uint8_t>>(value);
        data->setData(format, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<qsizetype>(bytes.size())));
      }
    }
  }
  QGuiApplication::clipboard()->setMimeData(data);  // the clipboard owns it from here
  state_->written = data;
  unsigned long generation = ++state_->generation;
  if (!expirationDate) return;
  auto delay = std::chrono::duration<double>(*expirationDate - clock_());
  if (delay.count() < 0) delay = std::chrono::duration<double>(0);
  std::weak_ptr<State> weak = state_;
  scheduler_(delay, [weak, generation] {
    auto state = weak.lock();
    if (!state || state->generation != generation || !state->written) return;
    auto* clipboard = QGuiApplication::clipboard();
    // Qt hands back the object it was given for as long as nobody else has set the clipboard.
    if (clipboard->mimeData() == state->written.data()) clipboard->clear();
  });
}

}  // namespace desktop

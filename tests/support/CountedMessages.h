#pragma once
// Counts Qt's messages holding a text while it lives (one counter at a time), passing them on.
// Qt Multimedia reports from the pipeline's threads too.
#include <QString>
#include <QtGlobal>
#include <atomic>

namespace testsupport {

class CountedMessages {
 public:
  explicit CountedMessages(QString text) {
    text_ = std::move(text);
    count_ = 0;
    previous_ = qInstallMessageHandler(&CountedMessages::handle);
  }
  ~CountedMessages() { qInstallMessageHandler(previous_); }
  CountedMessages(const CountedMessages&) = delete;
  CountedMessages& operator=(const CountedMessages&) = delete;
  int count() const { return count_; }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(text_)) ++count_;
    if (previous_) previous_(type, context, text);
  }
  static inline QString text_;
  static inline std::atomic<int> count_{0};
  static inline QtMessageHandler previous_ = nullptr;
};

// Qt's report that an opening player's picture could not start: the pipeline's thread waits a
// second for the main thread, then gives up on the picture.
inline constexpr const char* refusedPictureMessage = "Failed to start video surface";

}  // namespace testsupport

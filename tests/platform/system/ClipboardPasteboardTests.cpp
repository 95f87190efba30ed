#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "platform/system/ClipboardPasteboard.h"

namespace {

// A clock and a timer list the test moves by hand.
struct DrivenTime {
  desktop::PasteboardDate now{std::chrono::seconds(1'800'000'000)};
  struct Pending {
    desktop::PasteboardDate due;
    std::function<void()> work;
  };
  std::vector<Pending> pending;

  desktop::ClipboardPasteboard make() {
    return desktop::ClipboardPasteboard(
        [this] { return now; },
        [this](std::chrono::duration<double> delay, std::function<void()> work) {
          pending.push_back(
              {now + std::chrono::duration_cast<std::chrono::system_clock::duration>(delay),
               std::move(work)});
        });
  }
  void advance(std::chrono::seconds by) {
    now += by;
    auto due = std::move(pending);
    pending.clear();
    for (auto& p : due) {
      if (p.due <= now)
        p.work();
      else
        pending.push_back(std::move(p));
    }
  }
};

bool clipboardHolds(const char* format) {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  return data && data->hasFormat(format);
}

desktop::PasteboardItem storyItem() {
  return {{"com.example.video", std::vector<std::uint8_t>{0, 1, 2, 255}},
          {"com.example.colour", std::string("#636e72")}};
}

TEST(ClipboardPasteboard, WritesEveryEntryAsAFormat) {
  DrivenTime time;
  auto pasteboard = time.make();
  pasteboard.setItems({storyItem()}, std::nullopt);
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->data("com.example.video"), QByteArray("\x00\x01\x02\xff", 4));
  EXPECT_EQ(data->data("com.example.colour"), QByteArray("#636e72"));
  EXPECT_TRUE(time.pending.empty());
}

TEST(ClipboardPasteboard, ClearsAtExpiryOnlyWhileItStillHoldsTheItem) {
  DrivenTime time;
  auto pasteboard = time.make();
  pasteboard.setItems({storyItem()}, time.now + std::chrono::seconds(300));
  time.advance(std::chrono::seconds(299));
  EXPECT_TRUE(clipboardHolds("com.example.video"));
  time.advance(std::chrono::seconds(1));
  EXPECT_FALSE(clipboardHolds("com.example.video"));

  // The user copies something else before the item expires: that stays.
  pasteboard.setItems({storyItem()}, time.now + std::chrono::seconds(300));
  QGuiApplication::clipboard()->setText("the user's own text");
  time.advance(std::chrono::seconds(301));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "the user's own text");

  // A newer item of ours is not cleared by the older item's expiry.
  pasteboard.setItems({storyItem()}, time.now + std::chrono::seconds(300));
  time.advance(std::chrono::seconds(200));
  pasteboard.setItems({storyItem()}, time.now + std::chrono::seconds(300));
  time.advance(std::chrono::seconds(100));
  EXPECT_TRUE(clipboardHolds("com.example.video"));
  time.advance(std::chrono::seconds(200));
  EXPECT_FALSE(clipboardHolds("com.example.video"));
}

}  // namespace

#pragma once
// A collection cell hosting the two-video player: rounded by 8 and clipped. A reused cell has both
// players paused. No list registers it yet.
#include <optional>

#include "flow/DualVideoViewController.h"
#include "platform/ui/CollectionView.h"
#include "services/Generation.h"

namespace flow {

class VideoCell : public uikit::CollectionViewCell {
  Q_OBJECT
 public:
  explicit VideoCell(QWidget* parent = nullptr);
  ~VideoCell() override;
  DualVideoViewController* vc() const { return vc_; }
  std::optional<face::VideoModel> item;
  void prepareForReuse() override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  DualVideoViewController* vc_;
};

}  // namespace flow

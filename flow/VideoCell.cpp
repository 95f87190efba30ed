#include "flow/VideoCell.h"

#include <QPainterPath>
#include <QRegion>

namespace flow {

VideoCell::VideoCell(QWidget* parent) : uikit::CollectionViewCell(parent) {
  vc_ = new DualVideoViewController;
  setBackgroundColor(Qt::transparent);
  setCornerRadius(8);
  vc_->view()->setParent(this);
  vc_->view()->setGeometry(rect());
  vc_->view()->show();
}

VideoCell::~VideoCell() {
  // The controller takes its view (a child of the cell) with it.
  delete vc_;
}

void VideoCell::prepareForReuse() {
  uikit::CollectionViewCell::prepareForReuse();
  if (auto* player = vc_->mainPlayer()) player->pause();
  if (auto* player = vc_->previewPlayer()) player->pause();
}

void VideoCell::resizeEvent(QResizeEvent*) {
  vc_->view()->setGeometry(rect());
  // Clipped to the rounded bounds.
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), cornerRadius(), cornerRadius());
  setMask(QRegion(path.toFillPolygon().toPolygon()));
}

}  // namespace flow

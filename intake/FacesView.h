#pragma once
// The face boxes over the photo of the face crop screen: one rounded box per detected face, the
// chosen ones in "primary" with a badge counting the order of choice, the others faint. The
// boxes move, zoom and turn with the photo; the view itself takes no touches (the crop screen
// hands it taps in its own coordinates).
#include <QTransform>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

#include "intake/models/FaceCropResult.h"
#include "platform/graphics/Geometry.h"
#include "ui/Config.h"
#include "ui/Labels.h"

namespace intake {

// The numbered badge of a chosen face.
class FaceLabel : public ui::PaddingLabel {
  Q_OBJECT
 public:
  explicit FaceLabel(QWidget* parent = nullptr);

  const ui::Config config = ui::Config::shared();
  double scale = 1;
  // Corner radius 8, the small tag padding and the 13-point semibold font, all times `scale`.
  void updateScale();
  double cornerRadius() const { return 8 * scale; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class FacesView : public QWidget {
  Q_OBJECT
 public:
  explicit FacesView(QWidget* parent = nullptr);

  double lineWidth = 4;
  std::map<int, FaceLabel*> labelsDictionary;
  // Not owned; tells which faces are chosen or hidden and hears the taps.
  FacesViewDelegate* delegate = nullptr;
  // One box per face in crop order, in the photo's coordinates at zoom 1 (see setPhotoPlacement).
  std::vector<graphics::Rect> faces;
  QColor selectedColor;
  QColor unselectedColor;

  // The boxes of these crops from now on.
  void setFaces(const std::vector<foundation::CropInfo>& crops);
  // Where the photo lies: its size at zoom 1 and the map from its coordinates into this view's.
  void setPhotoPlacement(QSizeF photoSize, const QTransform& photoTransform);
  const QTransform& photoTransform() const { return transform_; }
  // The first face (in crop order) whose box holds the point of this view; none outside them.
  std::optional<int> faceAt(QPointF point) const;
  // Redraws the boxes and brings the badges up to date with the delegate's choice.
  void setNeedsDisplay();
  // The badge of face `index` over `box` (photo coordinates): made on first need, numbered by
  // the place of the face in the choice, hidden when the face is not chosen.
  void updateLabel(int index, graphics::Rect box);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<foundation::CropInfo> crops_;
  QSizeF photoSize_;
  QTransform transform_;
};

}  // namespace intake

#pragma once
// The face crop screen: one photo under a square. With detected faces it draws their boxes and
// turns a tap on a box into a face choice; without faces it shows a face outline and lets the
// user move, zoom and turn the photo until a face fills it. It has no buttons: the screen that
// hosts it calls finishSelection or finishCustomCrop, and the result goes to the delegate.
//
// Input: pinch (zoom and turn) on touch; with a mouse a drag moves the photo, the wheel zooms and
// Shift with the wheel turns it; a click is a tap. Zoom and move are held so that a hand-made
// crop never leaves the photo: between the zoom at which the photo covers the square and 8 times
// that, the square always inside the turned photo.
#include <QPointF>
#include <vector>

#include "intake/FacesView.h"
#include "intake/models/FaceCropGeometry.h"
#include "intake/models/FaceCropResult.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Screen.h"
#include "ui/DraggableViews.h"

namespace intake {

class FaceCropViewController : public uikit::Screen {
  Q_OBJECT
 public:
  // `observations`: one crop per detected face; empty for a hand-made crop.
  FaceCropViewController(graphics::Image originalImage,
                         std::vector<foundation::CropInfo> observations, QObject* parent = nullptr);
  ~FaceCropViewController() override;

  ui::CropView2* cropView() { return cropView_; }
  FacesView* facesView() const { return facesView_; }
  double radians = 0;
  const graphics::Image originalImage;
  const std::vector<foundation::CropInfo> observations;
  // Not owned; receives the result.
  FaceCropViewControllerDelegate* delegate = nullptr;
  // Where "isAlreadyTapAddCustomImage" is written; the shared store unless a test says otherwise.
  content::UserDefaultsStorage* storage = content::UserDefaultsStorage::shared().get();

  // The faces chosen through the face view's delegate go to the delegate; none chosen: nothing.
  void finishSelection();
  // The square as a crop of the photo, moved, zoomed and turned as shown, goes to the delegate.
  void finishCustomCrop();

  // The gestures, in the crop view's coordinates: zoom by a factor, move by a distance, turn by
  // an angle (clockwise positive), tap at a point.
  void pinch(double scale);
  void pan(QPointF translation);
  void handleRotation(double rotation);
  void tap(QPointF location);

  // The photo as shown: centre in the crop view, zoom against its width at rest, turn.
  PhotoPlacement placement() const { return placement_; }
  // The bounding box of the shown photo in the crop view.
  QRectF imageViewFrame() const;

 protected:
  void loadView() override;
  void viewDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setupGestures();
  void layoutPhoto();
  void apply(PhotoPlacement placement);
  QSizeF restingPhotoSize() const;

  ui::CropView2* cropView_ = nullptr;
  FacesView* facesView_ = nullptr;
  QWidget* photoLayer_ = nullptr;
  PhotoPlacement placement_;
  QRectF square_;
  QPointF pressedAt_;
  QPointF lastMouse_;
  bool pressed_ = false;
  bool dragged_ = false;
  bool viewWasLoaded_ = false;
};

}  // namespace intake

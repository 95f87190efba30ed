#pragma once
// What the crop screen hands back when the user confirms (a hand-framed square, or the faces
// chosen among those detected), and the two interfaces through which the face boxes and the
// crop screen report to their client: the picker's own face screen, or the film's face step.
#include <vector>

#include "foundation/CropInfo.h"

namespace intake {

struct FaceCropResult {
  enum class Kind { custom, faces };
  Kind kind = Kind::custom;
  foundation::CropInfo crop;                    // custom
  std::vector<int> selectedIndexes;             // faces: in the order of choice
  std::vector<foundation::CropInfo> cropInfos;  // faces: every detected face

  static FaceCropResult makeCustom(foundation::CropInfo crop) {
    return {Kind::custom, crop, {}, {}};
  }
  static FaceCropResult faces(std::vector<int> selected, std::vector<foundation::CropInfo> crops) {
    return {Kind::faces, {}, std::move(selected), std::move(crops)};
  }
  bool operator==(const FaceCropResult&) const = default;
};

class FacesView;
class FaceCropViewController;

class FacesViewDelegate {
 public:
  virtual ~FacesViewDelegate() = default;
  virtual void didTapFace(FacesView* view, int index) = 0;
  virtual std::vector<int> alreadyUsedIndexes() const = 0;
  virtual std::vector<int> selectedIndexes() const = 0;
};

class FaceCropViewControllerDelegate {
 public:
  virtual ~FaceCropViewControllerDelegate() = default;
  virtual void faceCropDidFinish(FaceCropViewController* controller,
                                 const FaceCropResult& result) = 0;
};

}  // namespace intake

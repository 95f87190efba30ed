#pragma once
// Choosing a song as a tap in a songs list does: what the onboarding's song page calls on the
// first songs screen's model.

#include "content/StickerModel.h"

namespace songs {

class SongSelection {
 public:
  virtual ~SongSelection() = default;
  // `row`: the item's row within its section.
  virtual void selectSong(const content::StickerModel& item, int row) = 0;
};

}  // namespace songs

#pragma once
// The processing record of a film the preview or the face step asks for: the engine's request
// of the item's films over the photo and the chosen faces (services::photoFilmRequest), with the
// time figures of the quality sheet, a fresh quality choice and the item's title.
#include "content/ParsedStickerModel.h"
#include "planning/GenerationRecords.h"

namespace defaults {
class UserDefaults;
}

namespace flow {

// Screen 0 of the gifs flow; the record's analytics are the request's.
planning::ProcessingInfo filmProcessingInfo(planning::VideoGenerationInfo request,
                                            const content::ParsedStickerModel& item,
                                            double currentFPS,
                                            defaults::UserDefaults& userDefaults);

// The estimate's inputs: the driving frames of the item's first film's first performer.
planning::ProcessingTimeCalculation filmTimeCalculation(const content::ParsedStickerModel& item,
                                                        double currentFPS);

}  // namespace flow

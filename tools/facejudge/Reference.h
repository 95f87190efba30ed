#pragma once
// A film judged against the film that drove it, as live mode's animated recording against the
// camera's own: frames paired by time, and what the reference shows (its mouth's gap, its eyes'
// opening against their usual open reading, its head's angles) taken as what the film was asked.

#include <string>
#include <vector>

#include "tools/facejudge/Judge.h"

namespace facejudge {

struct TimedFrames {
  std::vector<cv::Mat> frames;  // BGR
  std::vector<double> seconds;  // from the first frame
};
// The frames of a movie with their times. Empty with an error text.
TimedFrames readTimedFrames(const std::string& path, std::string& error);

// For each frame of `film`, the reference frame shown at the same moment: the nearest in time,
// `delay` being the reference's time at the film's first frame. Film frames with no reference
// frame within a frame's length are left out of both.
struct PairedFrames {
  std::vector<cv::Mat> film, reference;
};
PairedFrames pairByTime(const TimedFrames& film, const TimedFrames& reference, double delay);

// What each reference frame asks of its film frame: the mouth's gap above the reference's
// narrowest, the smaller eye's aspect ratio over the reference's median one, the head's angles.
std::vector<Driven> drivenByReference(const FilmMeasure& reference);

// The film's mouth follows the reference's gap (r >= 0.8) and opens, from its own narrowest, to
// at least 0.7 of the reference's widest opening from the reference's narrowest; yaw and pitch,
// less what each film's own mouth explains of them, follow (r >= 0.9) where the reference turns
// by 0.1 radians or more; the reference's blinks (its eye below three quarters of its median)
// shut the film's eyes by the judge's blink checks (read narrowed, and looking shut).
Verdict judgeAgainstReference(const FilmMeasure& film, const FilmMeasure& reference);

}  // namespace facejudge

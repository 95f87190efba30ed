#pragma once
// A video frame as a picture of the size it is shown at. A player shown small (a catalogue cell
// shows a 1024 x 1024 preview in some 140 x 140 pixels) would otherwise turn every frame into
// a whole-size picture only to have the painter scale it down again, several times a second.

#include <QImage>
#include <QSize>
#include <QVideoFrame>

namespace uikit {

// Ensures: the frame's picture, at most `atMost` (its proportions kept, never made larger than
// the frame), each pixel the average of the frame's pixels it covers, in the colours the frame's
// own conversion gives; a null picture for an invalid frame or an empty size.
QImage framePicture(const QVideoFrame& frame, QSize atMost);

}  // namespace uikit

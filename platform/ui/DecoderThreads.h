#pragma once
// How many threads each video decoder of the players' media pipelines decodes on. Qt
// Multimedia plays through GStreamer, whose libav decoders start a thread for every core (and
// one more) for every video: the catalogue's few looping previews kept some hundred threads
// handing each small frame from one to the next. One thread decodes even the largest film the
// app plays (1024 x 1024) in a few milliseconds a frame.

namespace uikit {

// Ensures: every libav video decoder made from now on in this process decodes on one thread.
// Call on the main thread once the media back end has started (after the first QMediaPlayer
// is made); it does nothing further on later calls, nor when the back end is not GStreamer.
void decodeVideoOnOneThread();

}  // namespace uikit

#pragma once

namespace imaging {

// Hands OpenCV's parallel loops to a pool of our own whose idle workers sleep at once. OpenCV's
// own pool keeps its idle workers spinning and yielding for a while after each loop; a film
// makes thousands of small loops from several threads at once, each frame's work already one
// thread's, so those spins take cores from the frames. The pool reports the thread count
// OpenCV's would (which some algorithms split their work by, and so their results), and runs
// each loop in the same stripes, so every result stays what it was.
// For a program that makes films and nothing else (the render tool): live mode's frame waits on
// many small loops one after another, and a helper woken from sleep for each costs it more than
// spinning helpers take from it, so the app keeps OpenCV's own pool.
// Call once from main, before any other thread uses OpenCV; later calls do nothing.
void useOwnOpenCVPool();

}  // namespace imaging

#pragma once

namespace dispatch {

// The cores this process may run on: its CPU affinity (a program started under `taskset` gets
// fewer), at least 1. Every pool of workers we size (queues, decoders, frames made at once) is
// sized by it, as OpenCV's pool and the encoder size theirs, so that a pinned process does not
// start more busy threads than it has cores.
int usableCores();

}  // namespace dispatch

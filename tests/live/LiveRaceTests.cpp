// The race tests also run in the plain test program.
#include "tests/live/CalibrationRace.cc"

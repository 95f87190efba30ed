// One QApplication for the whole test program (the widgets need it), made before the first test.
// Each widget test program that does not link the UI kit compiles this file in.
#include "tests/support/QtEnvironment.h"

namespace {
[[maybe_unused]] auto* environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment);
}  // namespace

#pragma once
// The main of a benchmark program that runs the engine as the app does: the benchmarks named on
// the command line run on a headless services root, which `root` points at while they run.
#include <benchmark/benchmark.h>

#include "services/Services.h"

namespace benchroot {

inline int runBenchmarks(int argc, char** argv, services::Services*& root) {
  services::Services made(services::Services::Options::headless());
  root = &made;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  root = nullptr;
  return 0;
}

}  // namespace benchroot

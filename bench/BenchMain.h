#pragma once
// The end of a benchmark program's main that registers its rows at run time.
#include <benchmark/benchmark.h>

namespace benchsupport {

// Runs the registered rows the command line selects; 1 on an argument the
// library does not know.
inline int runRegistered(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace benchsupport

// The end of every benchmark binary's main: Google Benchmark's own flags, then the registered rows.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

namespace bench {

inline int RunRegistered(std::vector<char*> args)
{
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench

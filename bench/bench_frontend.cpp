// The warnings of the micro-benchmarks go nowhere.
#include "bench_frontend.h"

void BenchDiagnostics::Warning(const char*, ...) {}

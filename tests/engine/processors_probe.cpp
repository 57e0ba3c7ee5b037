// Prints the processors this process may use (engine/calls/processors.h),
// for the test that runs it under taskset.
#include <cstdio>

#include "engine/calls/processors.h"

int main() { std::printf("%u\n", sfilter::usableProcessors()); }

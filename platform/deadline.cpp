/*
 * Stores a wait as one absolute end time, so later steps subtract the clock afresh.
 */
#include "deadline.h"

#include <time.h>

long long Monotonic_Ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345.
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

T_DEADLINE Deadline_After(int msWait) { return {Monotonic_Ms() + (msWait > 0 ? msWait : 0)}; }

int Ms_Left(const T_DEADLINE& tDeadline) {
    long long ms = tDeadline.msEnd - Monotonic_Ms();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

int Ms_Step(const T_DEADLINE& tDeadline, int msStep) {
    int msLeft = Ms_Left(tDeadline);
    return msLeft < msStep ? msLeft : msStep;
}

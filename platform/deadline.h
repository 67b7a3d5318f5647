// Deadlines on the monotonic clock: a wait made of several probes and sleeps
// ends when its one deadline has passed, whatever each step costs, and a
// change of the wall clock neither shortens nor stretches it.
#ifndef PLATFORM_DEADLINE_H
#define PLATFORM_DEADLINE_H

typedef struct _T_DEADLINE_ {
    long long msEnd;  // monotonic milliseconds
} T_DEADLINE;

// Milliseconds of the monotonic clock.
long long Monotonic_Ms();
// The deadline msWait milliseconds from now (0 or less: already passed).
T_DEADLINE Deadline_After(int msWait);
// Milliseconds left until the deadline; 0 once it has passed.
int Ms_Left(const T_DEADLINE& tDeadline);
// The smaller of msStep and the time left: what one step of a wait may take.
int Ms_Step(const T_DEADLINE& tDeadline, int msStep);

#endif

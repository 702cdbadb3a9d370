// The pause between tries at the pass log (another writer's lock, a pipe
// that is full or has no reader yet), shared by both log backends: every
// such wait goes through the stop's own wait and ends at log_wait.
//
//   pause_before_retry(deadline, why, too_long, waited_for)
//        0 after a pause of at most 10 ms: try again. -1 once the deadline
//        has passed (*why gets too_long and the bound: "another program
//        held its lock for 5 s") or a stop cut the wait (*why gets "a stop
//        ended the wait for " and waited_for).
//   log_wait_reset()  forgets the last wait's end, before a try at the log.
//   log_wait_ended()  true when a wait ran out or was stopped since the
//        reset: the log was never written to, as against a write that failed.
//        Both are the calling thread's own.
#ifndef KESTA_LOG_WAIT_H
#define KESTA_LOG_WAIT_H

#include <chrono>
#include <string>

int pause_before_retry(std::chrono::steady_clock::time_point deadline, std::string *why,
                       const char *too_long, const char *waited_for);
void log_wait_reset();
bool log_wait_ended();

#endif

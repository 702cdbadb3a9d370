// The pause between tries at the pass log (another writer's lock, a pipe
// that is full or has no reader yet), shared by both log backends: every
// such wait goes through the stop's own wait and ends at log_wait.
//
//   pause_before_retry(deadline, why, too_long, waited_for)
//        0 after a pause of at most 10 ms: try again. log_waited_out once
//        the deadline has passed (*why gets too_long and the bound: "another
//        program held its lock for 5 s") or a stop cut the wait (*why gets
//        "a stop ended the wait for " and waited_for). The code goes back up
//        through the backend's calls unchanged, so the record can tell a log
//        it never reached from a write that failed.
#ifndef KESTA_LOG_WAIT_H
#define KESTA_LOG_WAIT_H

#include <chrono>
#include <string>

constexpr int log_waited_out = -2;

int pause_before_retry(std::chrono::steady_clock::time_point deadline, std::string *why,
                       const char *too_long, const char *waited_for);

#endif

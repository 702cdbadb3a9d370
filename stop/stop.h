// Stops asked of kesta from outside, and the standard streams it starts with.
//
// A stop is asked by SIGINT (Ctrl-C), SIGTERM, SIGHUP (the terminal closed)
// or SIGPIPE (the reader of kesta's output went); on Windows by the console's
// Ctrl-C, Ctrl-Break and close events. The handler only records the request;
// every wait of the pass (byte, pause, tone, prompt) then ends at once and
// the console winds the pass down. A reader that went is one request,
// however many writes, on however many threads, find it gone: a station's
// sockets each end their pass as at SIGTERM.
//
//   guard_standard_streams()  opens /dev/null on descriptors 0, 1 and 2 that
//                    are closed, so the device can never become one of them;
//                    -1 when /dev/null cannot be opened. Call it before
//                    anything else opens a file (on Windows it does nothing).
//   stop_watch()     installs the handlers. Prompts' reads are interrupted,
//                    not restarted. A signal ignored at start (nohup, a
//                    background job) stays ignored.
//   stop_requested() true once a stop has been asked; it stays true.
//   stop_status()    the exit status the stop gives: 128 + the signal's
//                    number; on Windows the status of a Ctrl-C
//                    (STATUS_CONTROL_C_EXIT). 0 while no stop was asked.
//   stop_cuts_waits() true while waits must end at once: from the request
//                    until stop_allow_last_exchange(), and for good after a
//                    second request.
//   stop_allow_last_exchange()  lets the calling thread's next exchange run
//                    its normal waits (switching the LED off); a second
//                    request cuts it short. Other threads' waits stay cut:
//                    each socket of a station switches its own LED off.
//   stop_wait_until(deadline)   sleeps until deadline on the steady clock,
//                    or less when waits are cut: 0 when the deadline came,
//                    -1 when cut short.
//   stop_descriptor() POSIX: a descriptor that is readable while the calling
//                    thread's waits are cut, for poll() beside the device; -1 before
//                    stop_watch() and on Windows.
//
// A third request while kesta stops ends the process at once with the
// stop's status. One backend per platform sits beside this header
// (stop_posix.cpp, stop_win32.cpp); the unit tests link a fake.
#ifndef KESTA_STOP_H
#define KESTA_STOP_H

#include <chrono>

int guard_standard_streams();
void stop_watch();
bool stop_requested();
int stop_status();
bool stop_cuts_waits();
void stop_allow_last_exchange();
int stop_wait_until(std::chrono::steady_clock::time_point deadline);
int stop_descriptor();

#endif

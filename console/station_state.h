// What a station's sockets (station.h) and its screen (station_screen.h)
// hold, by kind: what each socket's thread keeps to itself, and what the
// sockets and the calling thread meet at, touched only with the station's
// lock held (the guarded parts: socket_guarded, station_guarded).
#ifndef KESTA_STATION_STATE_H
#define KESTA_STATION_STATE_H

#include "console_io.h"
#include "options.h"
#include "pass.h"
#include "pass_log.h"
#include "station_threads.h"
#include "verdict.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

// At a terminal: the pass's text so far, and its status line's fields.
struct socket_screen {
    std::string pass_text;
    std::string step = "waiting";
    std::string last_verdict = "-";
    std::string serial;
    std::chrono::steady_clock::time_point started;
    bool running = false;
    bool ran = false;
    std::chrono::duration<double> elapsed{0}; // the last pass's, once it ended
};

// Touched only with the station's lock held.
struct socket_guarded {
    bool serial_given = false;
    bool done = false;
    socket_screen screen;
};

struct socket_state {
    // Set before any thread starts.
    int number = 0; // 1..
    port_address port;
    // The socket's thread's own once it runs.
    output out;
    pass current;
    run_log log;
    verdict_tally counted;
    int passes_run = 0;
    int ended = pass_done; // how its last pass ended
    socket_guarded guarded;
};

// Touched only with the station's lock held.
struct station_guarded {
    std::string to_print;              // passes ended, not yet printed
    bool write_failed = false;         // the terminal could not be written: every pass halts
    int drawn = 0;                     // status lines below the text, the cursor after them
    std::size_t running = 0;           // threads of the moment not yet ended
    std::deque<socket_state *> asking; // free sockets waiting for a unit, in turn
    bool input_ended = false;
    std::size_t ready = 0; // a batch's sockets at its start line
};

struct station {
    // Set before any thread starts, then read only.
    const run_options *options = nullptr;
    output *out = nullptr;
    station_sync *sync = nullptr;
    std::vector<socket_state> sockets;
    bool recording = false;
    bool verdicts = false;
    bool live = false;                   // a status line per socket, redrawn in place
    std::atomic<bool> write_told{false}; // the console's write error said, once for all its outputs
    station_guarded guarded;
};

#endif

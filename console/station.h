// kesta --parallel and --batch: a station's sockets side by side.
//
//   run_station(options, out)  one socket per port, each on its own thread
//                           (station_threads.h); at a terminal, a status
//                           line per socket (station_screen.h). The exit
//                           status as run_kesta gives it.
#ifndef KESTA_STATION_H
#define KESTA_STATION_H

#include "console_io.h"
#include "options.h"

int run_station(const run_options &options, output &out);

#endif

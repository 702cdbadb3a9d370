// A station's sockets at a terminal: each pass's text kept until it ends
// and then printed whole, with a status line per socket below the text,
// redrawn in place ("\r\x1b[NA\x1b[J", then the lines). The calling thread
// writes the screen, without the lock; a terminal that cannot be written
// halts every pass, said once.
//
//   terminal_is_live()      standard output a terminal that takes cursor
//                           movement: neither NO_COLOR nor TERM=dumb.
//   keep_pass_text(st, s, lines)  socket s's ended lines (its output's
//                           sink), its status line's step the last of them.
//   pass_starts(st, s) / pass_shown(st, s)  a pass begins; one ended, its
//                           text to print above the status lines.
//   tick_status(st)         the calling thread's part while sockets run:
//                           the screen redrawn every tick (sooner when a
//                           pass ends) until the last thread has ended, and
//                           once more after.
//   keep_status_lines(st)   the status lines stay as they are; what follows
//                           comes below them.
//   end_screen(st)          text a pass left unshown, then the status lines,
//                           which stay.
// pass_starts, pass_shown, tick_status and end_screen do nothing unless
// st.live.
//   upper(text)             text in upper case: a verdict as the screen and
//                           the batch's line show it.
#ifndef KESTA_STATION_SCREEN_H
#define KESTA_STATION_SCREEN_H

#include "station_state.h"

#include <string>

bool terminal_is_live();
void keep_pass_text(station &st, socket_state &s, const std::string &lines);
void pass_starts(station &st, socket_state &s);
void pass_shown(station &st, socket_state &s);
void tick_status(station &st);
void keep_status_lines(station &st);
void end_screen(station &st);
std::string upper(std::string text);

#endif

// How wide the terminal standard output goes to is, so a status line
// redrawn in place never wraps (a wrapped line would throw the redraw's
// count of lines off).
//
//   terminal_columns()  its width in characters; 0 when standard output is
//                       no terminal or the system does not say.
//   terminal_rows()     its height in lines, 0 likewise: status lines
//                       redrawn in place must not scroll off its top.
//
// One file per platform (terminal_size_posix.cpp: TIOCGWINSZ;
// terminal_size_win32.cpp: the console's screen buffer window).
#ifndef KESTA_TERMINAL_SIZE_H
#define KESTA_TERMINAL_SIZE_H

int terminal_columns();
int terminal_rows();

#endif

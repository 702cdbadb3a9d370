// The module's command language.
//
// A command is '!', a body and ';', sent a byte at a time with no line ending.
// Each operation but the analogue read forms its command in a 10-byte
// buffer: one that would not fit with its NUL is refused (-1, nothing sent),
// and a NUL inside a command (a NUL port letter, say) ends the text there.
// The analogue read sends its five bytes one by one, the channel byte as
// '0' plus the channel, whatever that byte is.
// The module answers each command before the next goes out, in one of two
// fixed shapes, read to their full length whatever they hold:
//   ack reply    '!' CR                           -> 0, else -1
//   value reply  '!' and a body of 3 or 4 bytes   -> the decimal number in
//                the body, read as atoi reads it; -1 when the first byte is
//                not '!' (one more byte is then consumed) or when any body
//                byte never arrived
// Nothing is retried or resynchronised: a stray byte left on the line is read
// as the start of the next reply. Operations print nothing; the console words
// every failure. Every operation runs on the link it is given.
#ifndef KESTA_PROTOCOL_H
#define KESTA_PROTOCOL_H

#include "link.h"

// Framing and the two reply readers.
void send_text(port_link &link, const char *text);
int await_ack(port_link &link);
int read_value_reply(port_link &link, int body_length);

// Identity and the red LED.
int get_module_id(port_link &link);
int get_software_version(port_link &link);
int set_red_led(port_link &link, int state);

// Digital ports 'B' and 'C', and the analogue channels 0..9.
int set_port_direction(port_link &link, char port, int direction);
int write_port(port_link &link, char port, int value);
int read_port(port_link &link, char port);
int read_analogue(port_link &link, int channel);

#endif

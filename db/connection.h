// An ODBC connection string as kesta handles it: taken from the command line
// or a file, read into its KEY=VALUE pairs as a driver manager reads them
// (a VALUE in braces runs to its closing brace, "}}" standing for a brace),
// and never shown with its password. What kesta writes or prints of a
// connection is made from the pairs, its secrets (PWD, PASSWORD, in any
// case) left as "***", never by looking for the password in a text.
//
//   connection_from_argument(arg, &text, &note, &why)
//                  "@FILE": FILE's first line (without its CR LF); anything
//                  else is the string itself. KESTA_DB_PASSWORD in the
//                  environment, when the string names no password, is added
//                  as PWD, in braces. 0, note saying so when others may read
//                  FILE ("FILE can be read by other users"), or -1 with the
//                  reason in why (no file, a directory, empty).
//   connection_secrets(text)
//                  the values of its secret attributes, as the driver will
//                  read them.
//   shown_connection(text)
//                  the string from its pairs, each secret's value "***": for
//                  the spool's files. A string that does not read shows
//                  nothing of itself.
//   masked(message, text)
//                  a driver's or server's words with every secret of text
//                  replaced by "***", as read and as written in the string:
//                  for what those words may echo of the connection.
//   connection_key(text)
//                  16 hex digits naming the database: FNV-1a over the string
//                  with its secret attributes left out, so a changed
//                  password keeps the cursor.
//   connection_syntax_error(text)
//                  "" when every attribute is KEY=VALUE; else what is
//                  wrong, naming keys but quoting no value (a half-read
//                  value may be a password's end).
#ifndef KESTA_DB_CONNECTION_H
#define KESTA_DB_CONNECTION_H

#include <string>
#include <vector>

int connection_from_argument(const std::string &arg, std::string *text, std::string *note,
                             std::string *why);
std::vector<std::string> connection_secrets(const std::string &text);
std::string shown_connection(const std::string &text);
std::string masked(const std::string &message, const std::string &text);
std::string connection_key(const std::string &text);
std::string connection_syntax_error(const std::string &text);

#endif

// An ODBC connection string as kesta handles it: taken from the command line
// or a file, never shown with its password, and named for the spool's files.
//
//   connection_from_argument(arg, &text, &why)
//                  "@FILE": FILE's first line (without its CR LF); anything
//                  else is the string itself. KESTA_DB_PASSWORD in the
//                  environment, when the string names no password, is added
//                  as PWD. 0, or -1 with the reason in why (no file, empty).
//   connection_secrets(text)
//                  the values of its password attributes (PWD, PASSWORD, in
//                  any case), as the driver will read them.
//   masked(message, text)
//                  message with every password of text replaced by "***":
//                  for whatever kesta prints, logs or keeps of a connection
//                  or of a server's words about it.
//   connection_key(text)
//                  16 hex digits naming the database: FNV-1a over the string
//                  with its password attributes left out, so a changed
//                  password keeps the cursor.
//   connection_syntax_error(text)
//                  "" when every attribute is KEY=VALUE (VALUE possibly in
//                  braces, "}}" for a brace inside); else what is wrong.
#ifndef KESTA_DB_CONNECTION_H
#define KESTA_DB_CONNECTION_H

#include <string>
#include <vector>

int connection_from_argument(const std::string &arg, std::string *text, std::string *why);
std::vector<std::string> connection_secrets(const std::string &text);
std::string masked(const std::string &message, const std::string &text);
std::string connection_key(const std::string &text);
std::string connection_syntax_error(const std::string &text);

#endif

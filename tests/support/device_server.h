// Serial device servers for the tests and the bench: Debian's ser2net in
// front of a simulator's device, and the loopback ports they listen on.
// POSIX only; every address is 127.0.0.1.
//
//   free_tcp_port()          a port nothing listens on now (0 when none)
//   tcp_listening(port)      whether something listens on 127.0.0.1:port
//                            (read from /proc/net/tcp: no connection made,
//                            so no device server opens its device for it)
//   ser2net_path()           ser2net's path, "" when it is not installed
//   ser2net_connection(name, accepter, port, device, line)  one connection
//                            of a ser2net.yaml: accepter "telnet(rfc2217)" or
//                            "" (raw TCP), the device's default line ("9600n81");
//                            one client at a time, every byte passed on at
//                            once (no character delay)
//   start_ser2net(dir, yaml, err)  writes dir/ser2net.yaml and runs ser2net
//                            on it in the foreground (output on err); the
//                            pid once every port the yaml names listens,
//                            or -1 (the server stopped) after 10 s
#ifndef KESTA_TEST_SUPPORT_DEVICE_SERVER_H
#define KESTA_TEST_SUPPORT_DEVICE_SERVER_H

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

int free_tcp_port();
bool tcp_listening(int port);
std::string ser2net_path();
std::string ser2net_connection(const std::string &name, const std::string &accepter, int port,
                               const std::string &device, const std::string &line);
pid_t start_ser2net(const std::filesystem::path &dir, const std::string &yaml,
                    const std::vector<int> &ports, int err);

#endif

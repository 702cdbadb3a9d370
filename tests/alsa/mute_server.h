// A sound server that takes every connection and never says a word, as a
// hung PulseAudio does, and the HOME and environment that send ALSA's
// default device to it through the pulse plugin.
//
//   mute_server server(path)   listens on the Unix socket path and accepts
//                              in a thread of its own until destroyed;
//                              listening() is false when it could not.
//   mute_server_home()         a HOME whose .asoundrc makes the pulse plugin
//                              the default device.
//   mute_server_env(home, path) the environment for a child that plays there.
//   pulse_plugin_present()     whether ALSA's pulse plugin is installed
//                              (Debian's libasound2-plugins).
#ifndef KESTA_MUTE_SERVER_H
#define KESTA_MUTE_SERVER_H

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class mute_server {
public:
    explicit mute_server(const std::string &path);
    ~mute_server();
    mute_server(const mute_server &) = delete;
    mute_server &operator=(const mute_server &) = delete;
    bool listening() const { return listener >= 0; }

private:
    void accept_all();
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::vector<int> held;
    std::thread acceptor;
};

std::string mute_server_home();
std::vector<std::string> mute_server_env(const std::string &home, const std::string &path);
bool pulse_plugin_present();

#endif

/*
 * Holds a listening Unix socket and a thread that collects its clients, so whoever connects waits
 * for an answer that never comes. The constructor starts the thread only once the socket listens;
 * the destructor stops and joins it before closing any descriptor.
 */
#include "mute_server.h"

#include "alsa_capture.h"

#include <filesystem>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

mute_server::mute_server(const std::string &path)
{
    sockaddr_un address{};
    // A path that fills sun_path is refused: the zeroed address must keep at least one byte as
    // terminator.
    if (path.size() >= sizeof address.sun_path)
        return;
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return;
    if (bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        close(listener);
        listener = -1;
        return;
    }
    acceptor = std::thread([this] { accept_all(); });
}

mute_server::~mute_server()
{
    // held has no lock, because the thread alone touches it until join returns. The flag is seen
    // within about 20 ms, the timeout of the poll.
    stopping = true;
    if (acceptor.joinable())
        acceptor.join();
    for (int fd : held)
        close(fd);
    if (listener >= 0)
        close(listener);
}

// Every client is taken and kept, and nothing is ever read or sent.
void mute_server::accept_all()
{
    while (!stopping) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 20) == 1) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                held.push_back(fd);
        }
    }
}

std::string mute_server_home()
{
    return home_with("pcm.!default { type pulse }\n");
}

std::vector<std::string> mute_server_env(const std::string &home, const std::string &path)
{
    std::vector<std::string> env = capture_env(home);
    env.push_back("PULSE_SERVER=unix:" + path);
    return env;
}

bool pulse_plugin_present()
{
    return std::filesystem::exists(KESTA_ALSA_PLUGIN_DIR "/libasound_module_pcm_pulse.so");
}

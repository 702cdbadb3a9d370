/*
 * Relays bytes between clients and a local server, with one thread accepting and one pump thread
 * for each connected pair. A pump reads chunks into two queues, one for each direction, and sends
 * them on when their delay is over, watching the traffic for the moment to play a fault. The
 * silent flag is shared, so one connection tripping it stops them all, while done ends every
 * thread. Sockets stay open until stop, so a silent line does not look like a hang-up.
 */
#include "pg_proxy.h"

#include <deque>
#include <utility>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

int connect_local(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return, where SIGPIPE could end the whole test process.
bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One connection, both ways, in one thread: poll, read, hold each chunk
// for the delay, pass it on unless the line has gone silent.
void pump(pg_proxy *p, int client, int server)
{
    struct chunk {
        // The time before which the chunk must not be sent on.
        steady::time_point due;
        std::string bytes;
    };
    std::deque<chunk> to_server;
    std::deque<chunk> to_client;
    std::string from_server; // what the server said, while the login is watched
    std::string from_client;
    // Local to this connection, so a client that connects again gets its answers unless it sends
    // the text too.
    bool answer_lost = false;
    while (!p->done) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        // The 20 ms timeout also bounds how long a due chunk or a set done flag can go unnoticed
        // on a quiet line.
        if (poll(fds, 2, 20) < 0)
            break;
        char buffer[65536];
        for (int side = 0; side < 2; ++side) {
            // Hang-ups and errors count as readable, so that recv reports them and the pump ends
            // instead of spinning on poll.
            if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t n = recv(fds[side].fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            std::string bytes(buffer, static_cast<std::size_t>(n));
            if (side == 0) {
                // Text is gathered across reads, so "COM" followed by "MIT" still matches
                // "COMMIT".
                from_client += bytes;
                // The chunk that completes the text is still queued below, but the sending loop
                // stops at silent, so the server does not get it.
                if (!p->stall_on.empty() && from_client.find(p->stall_on) != std::string::npos)
                    p->silent = true;
                if (!p->lose_answer_to.empty() && !answer_lost &&
                    from_client.find(p->lose_answer_to) != std::string::npos) {
                    // The request itself still goes to the server, which acts on it; from here on
                    // what the server sends on this connection is dropped.
                    answer_lost = true;
                    ++p->answers_lost;
                }
                // The last 64 bytes are kept so that a text begun before the cut can still be
                // completed by the next chunk.
                if (from_client.size() > 4096)
                    from_client.erase(0, from_client.size() - 64);
                to_server.push_back({steady::now() + p->delay, bytes});
            } else {
                if (p->stall_after_login && !p->silent) {
                    // ReadyForQuery: 'Z', its length 5, the status byte.
                    const std::size_t before = from_server.size();
                    from_server += bytes;
                    // The explicit length 5 is needed because the text contains zero bytes. The
                    // message is 6 bytes with its status, so the test on z + 6 waits for the next
                    // chunk if that byte has not come.
                    const std::size_t z = from_server.find(std::string("Z\0\0\0\5", 5));
                    if (z != std::string::npos && z + 6 <= from_server.size()) {
                        bytes.resize(z + 6 - before);
                        to_client.push_back({steady::now() + p->delay, bytes});
                        p->silent = true;
                        continue;
                    }
                }
                if (!answer_lost)
                    to_client.push_back({steady::now() + p->delay, bytes});
            }
        }
        const auto now = steady::now();
        for (auto *queue : {&to_server, &to_client}) {
            const int to = queue == &to_server ? server : client;
            // Chunks leave in the order they came, and silent is read again before each one, since
            // another connection's pump may have set it.
            while (!queue->empty() && queue->front().due <= now && !p->silent) {
                if (!write_all(to, queue->front().bytes.data(), queue->front().bytes.size()))
                    return;
                queue->pop_front();
            }
        }
    }
}

} // namespace

int pg_proxy::start(int server_port_)
{
    server_port = server_port_;
    // Stored in the member at once, so that stop closes it even when a later step here fails.
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &size) != 0)
        return -1;
    port = ntohs(a.sin_port);
    // The accepting thread must be the first in threads, because stop picks it out by that place.
    threads.emplace_back([this] {
        while (!done) {
            pollfd fd = {listener, POLLIN, 0};
            if (poll(&fd, 1, 50) <= 0)
                continue;
            const int client = accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            // Guards sockets and threads against stop, which looks into threads while this thread
            // may still be adding to it.
            const std::lock_guard<std::mutex> g(mutex);
            // Recorded before anything else, so a client left unanswered, by silence or an
            // unreachable server, stays connected until stop closes it.
            sockets.push_back(client);
            if (silent)
                continue; // taken, never answered
            const int server = connect_local(server_port);
            if (server < 0)
                continue;
            sockets.push_back(server);
            threads.emplace_back([this, client, server] { pump(this, client, server); });
        }
    });
    return 0;
}

void pg_proxy::stop()
{
    // The exchange lets one caller through, so the destructor does nothing after an explicit stop.
    if (done.exchange(true))
        return;
    // The accepting thread first: it is the one that adds threads.
    std::thread acceptor;
    {
        const std::lock_guard<std::mutex> g(mutex);
        if (!threads.empty())
            acceptor = std::move(threads.front());
    }
    // Joined without the mutex, which the accepting thread may itself be waiting for. Once it has
    // ended, threads and sockets no longer grow and can be read unlocked.
    if (acceptor.joinable())
        acceptor.join();
    // Starts at 1 because the first entry was moved out above; with no threads the loop does not
    // run.
    for (std::size_t i = 1; i < threads.size(); ++i)
        threads[i].join();
    // Closed after the pumps have ended, so none of them can poll or write to a descriptor number
    // that has since been reused.
    for (const int s : sockets)
        close(s);
    if (listener >= 0)
        close(listener);
}

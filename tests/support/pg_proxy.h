// A proxy of the tests' own on 127.0.0.1 between a client and a PostgreSQL
// server, playing the faults of a plant's network: each direction slowed,
// or the line gone silent at a chosen moment (nothing more passed either
// way, the connections held open, every later connection taken and left
// unanswered: a cancel's too).
//
//   pg_proxy p; p.start(server_port)   0, p.port the proxy's; -1.
//   p.delay       each chunk passed on this long after it came, each way.
//   p.stall_after_login   silent once the server has said the first
//                 ReadyForQuery (the login is done).
//   p.stall_on    silent once the client sends these bytes ("INSERT").
//   p.lose_answer_to   these bytes ("COMMIT") reach the server, its answer
//                 never the client; later connections pass again.
//   p.stop()      ends every connection and the threads (the destructor does).
#ifndef KESTA_TEST_SUPPORT_PG_PROXY_H
#define KESTA_TEST_SUPPORT_PG_PROXY_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct pg_proxy {
    std::chrono::milliseconds delay{0};
    bool stall_after_login = false;
    std::string stall_on;
    std::string lose_answer_to;

    int port = 0;
    std::atomic<bool> silent{false};
    std::atomic<int> answers_lost{0};

    int start(int server_port_);
    void stop();
    ~pg_proxy() { stop(); }

    int listener = -1;
    int server_port = 0;
    std::atomic<bool> done{false};
    std::mutex mutex;
    std::vector<int> sockets;
    std::vector<std::thread> threads;
};

#endif

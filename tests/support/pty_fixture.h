// A GoogleTest fixture for the POSIX link on a real pseudo-terminal pair: the
// link opens the terminal side (path) while the test holds the master and
// plays the module there. The terminal starts on a setting kesta must change
// (9600 7E2, cooked, echo), and the link is closed at the end whatever
// happened.
//
//   from_module(bytes)    the module sends bytes
//   at_module(count)      up to count bytes the link sent, waiting a second
//                         at most for each
#ifndef KESTA_TEST_SUPPORT_PTY_FIXTURE_H
#define KESTA_TEST_SUPPORT_PTY_FIXTURE_H

#include "link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

class pty_fixture : public ::testing::Test {
protected:
    port_link line;

    void SetUp() override
    {
        std::array<char, 128> name{};
        ASSERT_EQ(openpty(&master, &slave, name.data(), nullptr, nullptr), 0);
        path = name.data();
        termios t{};
        ASSERT_EQ(tcgetattr(slave, &t), 0);
        t.c_cflag = (t.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
        t.c_iflag |= ICRNL | IXON | ISTRIP;
        t.c_lflag |= ICANON | ECHO | ISIG;
        t.c_oflag |= OPOST | ONLCR;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    }

    void TearDown() override
    {
        close_port(line);
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }

    void from_module(const std::string &bytes)
    {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    std::string at_module(size_t count)
    {
        std::string got;
        while (got.size() < count) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1)
                break;
            char buf[256];
            ssize_t n = read(master, buf, std::min(sizeof buf, count - got.size()));
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    int master = -1;
    int slave = -1;
    std::string path;
};

#endif

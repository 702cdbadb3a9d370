/*
 * Puts the spool's lock, synced append, file identity, mode check and thread start on POSIX calls.
 * The descriptor that spool_lock opens stays in the caller's handle until spool_unlock closes it,
 * while append_synced opens and closes its own on each call. Failures return -1 with the system's
 * words in why; a lock still held elsewhere returns spool_busy and leaves why as it was.
 */
#include "spool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int spool_lock(const spool_paths &spool, std::chrono::milliseconds limit,
               const std::function<bool()> &stopped, spool_lock_handle *lock, std::string *why)
{
    const int fd = open(spool.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = "cannot open " + spool.lock + ": " + std::strerror(errno);
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // LOCK_NB makes flock answer at once, so this loop can watch the deadline and stopped()
        // itself. The first try precedes both checks, so a limit of 0 still makes one attempt.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock->handle = fd;
            return 0;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            *why = "cannot lock " + spool.lock + ": " + std::strerror(errno);
            close(fd);
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline || (stopped && stopped())) {
            close(fd);
            return spool_busy;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string file_identity(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return "";
    char text[40];
    std::snprintf(text, sizeof text, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return text;
}

void spool_unlock(spool_lock_handle *lock)
{
    if (lock->handle >= 0)
        close(static_cast<int>(lock->handle)); // the lock goes with the descriptor
    lock->handle = -1;
}

int append_synced(const std::string &path, const std::string &text, std::string *why)
{
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    // write may take only part of the text: if 4 of 10 bytes go out, the next call starts at byte
    // 4 with 6 left. Empty text skips the loop but still creates and syncs the file.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = "cannot write " + path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) {
        *why = "cannot sync " + path + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

int quiet_thread(std::function<void()> body, std::thread *thread, std::string *why)
{
    sigset_t all;
    sigset_t before;
    // A new thread inherits its creator's signal mask, so everything is blocked before it starts.
    // The caller's mask is put back afterwards, also when creation throws.
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    int status = 0;
    try {
        *thread = std::thread(std::move(body));
    } catch (const std::system_error &error) {
        *why = std::string("the system gave no thread: ") + error.what();
        status = -1;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return status;
}

bool readable_by_others(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

/*
 * Replaces a file through a temporary and a rename, or writes to it in place after a reopen, over
 * POSIX descriptors. The calls share the state in replaced_file: begin or reopen opens the
 * descriptor, both kinds of write go through one loop, and commit or abandon closes it. Begin and
 * reopen first abandon whatever is still open, while writes and commits fail with EBADF when
 * nothing is.
 */
#include "replace_file.h"

#include "failure.h"

#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int descriptor(const replaced_file *file)
{
    return static_cast<int>(file->handle);
}

// The directory holding path, so that the rename itself reaches the disk.
void sync_directory(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    // A failure here goes unreported, because the rename has already taken effect.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// All of data written: at the file's position, or at *offset (pwrite).
int put(replaced_file *file, const char *data, std::size_t size, const std::uint64_t *offset,
        std::string *why)
{
    if (!file->open)
        return failed_code(why, EBADF);
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop goes on from done: if 60 of 100 bytes
    // are taken, the next call gets the other 40, at *offset + 60 when an offset is given.
    while (done < size) {
        const ssize_t n = offset ? pwrite(descriptor(file), data + done, size - done,
                                          static_cast<off_t>(*offset + done))
                                 : write(descriptor(file), data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes written would repeat forever, so it is reported as a full disk.
        if (n <= 0)
            return failed_code(why, static_cast<unsigned long>(n < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

int replace_begin(replaced_file *file, const std::string &path, std::string *why)
{
    replace_abandon(file);
    file->path = path;
    file->temporary = temporary_beside(path, "/", static_cast<unsigned long>(getpid()));
    struct stat replaced {};
    // stat follows links, so the bits are those of the file path leads to; a missing or
    // non-regular one leaves -1, and commit then skips fchmod.
    file->mode = stat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)
                     ? static_cast<int>(replaced.st_mode & 07777)
                     : -1;
    // A temporary left by a run of the same number that was killed is stale;
    // O_EXCL then refuses anything put in its place, a link included.
    unlink(file->temporary.c_str());
    const int fd =
        open(file->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0)
        return failed_code(why, static_cast<unsigned long>(errno));
    file->handle = fd;
    file->open = true;
    return 0;
}

int replace_write(replaced_file *file, const char *data, std::size_t size, std::string *why)
{
    return put(file, data, size, nullptr, why);
}

int replace_commit(replaced_file *file, std::string *why)
{
    if (!file->open)
        return failed_code(why, EBADF);
    int error = 0;
    // fchmod sets the exact bits, which the umask could have cut had they been passed to open.
    if (file->mode >= 0 && fchmod(descriptor(file), static_cast<mode_t>(file->mode)) != 0)
        error = errno;
    // The data must reach the disk before the rename, or a power loss could leave path naming an
    // incomplete file.
    if (error == 0 && fsync(descriptor(file)) != 0)
        error = errno;
    // Closed even after an earlier error, and the first error is the one reported.
    if (close(descriptor(file)) != 0 && error == 0)
        error = errno;
    file->open = false;
    if (error == 0 && rename(file->temporary.c_str(), file->path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(file->temporary.c_str());
        return failed_code(why, static_cast<unsigned long>(error));
    }
    sync_directory(file->path);
    return 0;
}

void replace_abandon(replaced_file *file)
{
    if (!file->open)
        return;
    close(descriptor(file));
    if (!file->in_place)
        unlink(file->temporary.c_str());
    file->open = false;
    file->in_place = false;
}

int replace_reopen(replaced_file *file, std::string *why)
{
    replace_abandon(file);
    // Without O_TRUNC the committed contents stay, ready to be written over or extended.
    const int fd = open(file->path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return failed_code(why, static_cast<unsigned long>(errno));
    file->handle = fd;
    file->open = true;
    file->in_place = true;
    return 0;
}

bool replace_in_place(const replaced_file *file)
{
    // Device and inode together identify a file. The descriptor stays on its own inode when path
    // is renamed or replaced, so the two then differ.
    struct stat open_one {};
    struct stat named {};
    return file->open && file->in_place && fstat(descriptor(file), &open_one) == 0 &&
           stat(file->path.c_str(), &named) == 0 && open_one.st_dev == named.st_dev &&
           open_one.st_ino == named.st_ino;
}

int replace_write_at(replaced_file *file, std::uint64_t offset, const char *data, std::size_t size,
                     std::string *why)
{
    return put(file, data, size, &offset, why);
}

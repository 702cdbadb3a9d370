// Who holds a Linux device, read from /proc as fuser(1) reads it:
// /proc/PID/fd for the processes the user may look into, the controlling
// terminal in /proc/PID/stat for the rest, and /proc/locks for the flock
// that kesta takes and any other holder blocks.
#include "port_list_linux.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

// The controlling terminal in /proc/PID/stat, as "major:minor" (the name in
// parentheses may itself hold spaces and parentheses).
std::string controlling_terminal(const fs::path &stat_file)
{
    std::ifstream in(stat_file);
    std::string line;
    if (!std::getline(in, line))
        return {};
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    std::stringstream rest(line.substr(close + 1));
    std::string state;
    long ppid = 0;
    long pgrp = 0;
    long session = 0;
    long tty = 0;
    // Zero stands for a process without a controlling terminal, so it yields the same empty result
    // as a stat file that cannot be read or parsed.
    if (!(rest >> state >> ppid >> pgrp >> session >> tty) || tty <= 0)
        return {};
    // The major number sits in bits 8 to 19, the minor's low byte in bits 0 to 7 and the rest of
    // the minor above bit 19. So 1088 gives 4:64, and 0x10bc2c gives 188:300 (0x2c plus 0x100).
    const long major = (tty >> 8) & 0xfff;
    const long minor = (tty & 0xff) | ((tty >> 12) & 0xfff00);
    return std::to_string(major) + ":" + std::to_string(minor);
}

// The spelling must match the device and inode column of /proc/locks, since read_holders keeps
// that column as text for its key: hexadecimal device numbers padded to two digits, then a decimal
// inode, as in 00:05:123.
std::string inode_key(const struct stat &st)
{
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return key;
}

} // namespace

// One pass over /proc builds three indexes, which holders_text then looks up for a given device.
// Processes may end during the pass, so a failed read leaves out that entry and throws nothing.
port_holders read_holders(const std::string &root)
{
    port_holders found;
    std::error_code ec;
    for (fs::directory_iterator it(root + "/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid_text = it->path().filename().string();
        if (!is_number(pid_text))
            continue;
        const long pid = std::stol(pid_text);
        // Kept apart from ec, which the outer loop tests: one unreadable process must not end the
        // whole scan.
        std::error_code fd_ec;
        fs::directory_iterator fd(it->path() / "fd", fd_ec);
        if (fd_ec) {
            // Another user's process: its fds are closed to us, its stat is not.
            const std::string tty = controlling_terminal(it->path() / "stat");
            if (!tty.empty())
                found.by_ctty[tty].insert(pid);
            continue;
        }
        for (fs::directory_iterator end_fd; !fd_ec && fd != end_fd; fd.increment(fd_ec)) {
            std::error_code link_ec;
            const fs::path target = fs::read_symlink(fd->path(), link_ec);
            if (!link_ec)
                found.by_path[target.string()].insert(pid);
        }
    }

    // "1: FLOCK  ADVISORY  WRITE 4321 00:05:123 0 EOF"; "1: -> FLOCK ..." waits.
    std::ifstream locks(root + "/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::stringstream in(line);
        std::string number;
        std::string kind;
        std::string advisory;
        std::string mode;
        long pid = 0;
        std::string inode;
        // On a waiting line kind reads "->" and pid meets the word WRITE, so the line is dropped
        // and only holders are recorded.
        if (in >> number >> kind >> advisory >> mode >> pid >> inode && kind == "FLOCK")
            found.flocks[inode].insert(pid);
    }
    return found;
}

// dev must be decimal "major:minor", the form controlling_terminal builds. The set merges the
// three sources, so a process found both by its descriptor and by its lock is named once.
std::string holders_text(const std::string &root, const port_holders &held, const std::string &name,
                         const std::string &dev, const struct stat &st)
{
    std::set<long> pids;
    const auto add = [&pids](const std::map<std::string, std::set<long>> &map,
                             const std::string &key) {
        const auto at = map.find(key);
        if (at != map.end())
            pids.insert(at->second.begin(), at->second.end());
    };
    add(held.by_path, name);
    add(held.by_ctty, dev);
    add(held.flocks, inode_key(st));
    if (pids.empty())
        return {};

    const auto lock = held.flocks.find(inode_key(st));
    std::vector<std::string> named;
    int unseen = 0;
    bool unseen_lock = false;
    for (const long pid : pids) {
        const bool locks = lock != held.flocks.end() && lock->second.count(pid) != 0;
        const std::string comm = first_line(root + "/proc/" + std::to_string(pid) + "/comm");
        if (comm.empty()) {
            // No name could be read, because the process has ended or is hidden; it is still
            // counted, so the port is reported as busy.
            ++unseen;
            unseen_lock = unseen_lock || locks;
            continue;
        }
        named.push_back(std::to_string(pid) + " (" + comm +
                        (locks ? ", holding kesta's lock)" : ")"));
    }
    if (unseen > 0)
        named.push_back(std::to_string(unseen) + (unseen == 1 ? " process" : " processes") +
                        " you may not see" +
                        (!unseen_lock  ? ""
                         : unseen == 1 ? ", holding kesta's lock"
                                       : ", one holding kesta's lock"));
    std::string text = "busy: open in ";
    // Three entries read "a, b and c". The list has at least one entry here, as each pid was
    // either named or counted as unseen.
    for (std::size_t k = 0; k < named.size(); ++k)
        text += (k == 0 ? "" : k + 1 == named.size() ? " and " : ", ") + named[k];
    return text;
}

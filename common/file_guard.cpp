/*
 * Decides whether a path may be overwritten: it resolves a symbolic link, then refuses by file
 * type, by identity with a kept file and finally by content. The target is set just on success,
 * and nothing on disk is changed.
 */
#include "file_guard.h"

#include "failure.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

bool holds_mark(const fs::path &file, std::string_view mark)
{
    std::ifstream in(file, std::ios::binary);
    char head[1024];
    in.read(head, sizeof head);
    // gcount limits the search to the bytes read, so a short or unreadable file never matches on
    // leftover buffer contents.
    return std::string_view(head, static_cast<std::size_t>(in.gcount())).find(mark) !=
           std::string_view::npos;
}

} // namespace

int replaceable(const std::string &path, std::string_view mark,
                const std::vector<kept_file> &others, std::string *target, std::string *why)
{
    std::error_code ec;
    const fs::path given = fs::u8path(path);
    fs::path file = given;
    if (fs::is_symlink(fs::symlink_status(given, ec))) {
        file = fs::canonical(given, ec);
        if (ec)
            return failed(why, "it is a symbolic link that leads nowhere");
    }
    const fs::file_status status = fs::status(file, ec);
    switch (status.type()) {
    case fs::file_type::not_found:
        *target = file.u8string();
        return 0;
    case fs::file_type::regular:
        break;
    case fs::file_type::directory:
        return failed(why, "it is a directory");
    case fs::file_type::fifo:
        return failed(why, "it is a FIFO");
    case fs::file_type::character:
    case fs::file_type::block:
        return failed(why, "it is a device or a terminal");
    case fs::file_type::socket:
        return failed(why, "it is a socket");
    default:
        return failed(why, ec ? ec.message() : std::string("it is not a regular file"));
    }
    for (const kept_file &other : others) {
        std::error_code same_ec;
        // Compares the files themselves, so a hard link matches too; an error, such as neither
        // name being found, counts as no match.
        if (!other.path.empty() && fs::equivalent(file, fs::u8path(other.path), same_ec))
            return failed(why, std::string("it is ") + other.what);
    }
    // A failed size query returns the largest value, so it still leads to the mark check.
    if (fs::file_size(file, ec) > 0 && !holds_mark(file, mark))
        return failed(why, "it is a file kesta did not write (kesta replaces only its own)");
    *target = file.u8string();
    return 0;
}

/*
 * Decides, without writing anything, whether a path may be replaced. replaceable resolves a
 * symbolic link, sorts the result by file type, compares a regular file with the caller's other
 * files and last has holds_mark look for the mark. Refusals leave through refused, with *target
 * untouched.
 */
#include "file_guard.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

namespace fs = std::filesystem;

int refused(std::string *why, const std::string &reason)
{
    *why = reason;
    return -1;
}

bool holds_mark(const fs::path &file, std::string_view mark)
{
    std::ifstream in(file, std::ios::binary);
    // A file shorter than this ends the read early, but gcount still tells how much came. A file
    // that cannot be opened gives 0 bytes, so no mark.
    char head[1024];
    in.read(head, sizeof head);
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
    // symlink_status looks at the link itself, where status would follow it.
    if (fs::is_symlink(fs::symlink_status(given, ec))) {
        file = fs::canonical(given, ec);
        if (ec)
            return refused(why, "it is a symbolic link that leads nowhere");
    }
    const fs::file_status status = fs::status(file, ec);
    switch (status.type()) {
    case fs::file_type::not_found:
        *target = file.u8string();
        return 0;
    case fs::file_type::regular:
        break;
    case fs::file_type::directory:
        return refused(why, "it is a directory");
    case fs::file_type::fifo:
        return refused(why, "it is a FIFO");
    case fs::file_type::character:
    case fs::file_type::block:
        return refused(why, "it is a device or a terminal");
    case fs::file_type::socket:
        return refused(why, "it is a socket");
    default:
        return refused(why, ec ? ec.message() : std::string("it is not a regular file"));
    }
    for (const kept_file &other : others) {
        std::error_code same_ec;
        if (!other.path.empty() && fs::equivalent(file, fs::u8path(other.path), same_ec))
            return refused(why, std::string("it is ") + other.what);
    }
    // An empty file needs no mark. On an error file_size gives the largest value, so the mark is
    // still asked for.
    if (fs::file_size(file, ec) > 0 && !holds_mark(file, mark))
        return refused(why, "it is a file kesta did not write (kesta replaces only its own)");
    *target = file.u8string();
    return 0;
}

/*
 * Keeps what lets an append-only log be sent on in pieces and resumed after a restart: a cursor
 * file, a held file and a lock path, named after the log and a key of the connection. open_log
 * records a file's identity and first-line mark, resume_at checks a saved cursor against them,
 * complete_lines reads on from there and write_cursor saves the new place. A cursor that does not
 * fit gives offset 0, so lines may be read twice and the ids must keep each record in once.
 * bytes_before and complete_lines share the log's one stream, so each clears its state and seeks
 * before it reads.
 */
#include "spool.h"

#include "connection.h"
#include "fnv1a.h"
#include "replace_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

constexpr char cursor_tag[] = "kesta-cursor/2";
constexpr char old_cursor_tag[] = "kesta-cursor/1";
constexpr char spool_infix[] = ".kesta-db-";

// The length bytes of log before offset: "" when it has not so many.
std::string bytes_before(spool_log *log, long long offset, long long length)
{
    // A length beyond offset would seek before the file's start. A zero length also gives "",
    // which resume_at takes as no proof.
    if (length <= 0 || length > offset)
        return "";
    std::string bytes(static_cast<std::size_t>(length), '\0');
    log->in.clear();
    log->in.seekg(offset - length);
    log->in.read(&bytes[0], static_cast<std::streamsize>(length));
    // A short read counts as no bytes at all, so callers never compare part of a line.
    if (log->in.gcount() != static_cast<std::streamsize>(length))
        bytes.clear();
    log->in.clear();
    return bytes;
}

// path replaced whole by text; 0 or -1.
int replace_text(const std::string &path, const std::string &text, std::string *why)
{
    replaced_file file;
    std::string failure;
    const int begun = replace_begin(&file, path, &failure);
    file.mode = 0600; // the owner's alone, whatever an older file had
    if (begun != 0 || replace_write(&file, text.data(), text.size(), &failure) != 0 ||
        replace_commit(&file, &failure) != 0) {
        *why = "cannot write " + path + ": " + failure;
        replace_abandon(&file);
        return -1;
    }
    return 0;
}

std::string mark_of(std::istream &in)
{
    // A first line without its LF may still grow and its hash would change, so it has no mark yet;
    // an empty file gives "-" too.
    std::string first;
    if (!std::getline(in, first) || in.eof())
        return "-";
    return fnv1a_hex(first);
}

} // namespace

std::string log_mark(const std::string &log)
{
    std::ifstream in(log, std::ios::binary);
    return in ? mark_of(in) : "-";
}

spool_paths spool_of(const std::string &log, const std::string &connection)
{
    // For run.log and a key K the cursor is run.log.kesta-db-K.cursor; held_spools finds held
    // files by this same infix and the .held ending.
    const std::string base = log + spool_infix + connection_key(connection);
    return {log, base + ".cursor", base + ".held", base + ".lock"};
}

std::string rotated_log(const std::string &log)
{
    return log + ".1";
}

int spool_file(const std::string &path, std::string *why)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        *why = "cannot read " + path + ": " + (ec ? ec.message() : "no such file");
        return -1;
    }
    if (!std::filesystem::is_regular_file(status)) {
        *why = path + " is not a regular file";
        return -1;
    }
    return 0;
}

int spool_writable(const spool_paths &spool, std::string *why)
{
    // Begins a replacement of the cursor and abandons it uncommitted, as a trial. The held and
    // lock files share its directory, so one trial speaks for the three.
    replaced_file probe;
    std::string failure;
    const int status = replace_begin(&probe, spool.cursor, &failure);
    replace_abandon(&probe);
    if (status != 0) {
        const std::filesystem::path dir = std::filesystem::path(spool.log).parent_path();
        *why = "kesta cannot add files beside the log in " + (dir.empty() ? "." : dir.string()) +
               " (the cursor, held and lock files): " + failure;
        return -1;
    }
    return 0;
}

// 1 with the saved cursor, or 0 with a default one that means the start. On 0, why is set only
// when a file was there but did not parse.
int read_cursor(const spool_paths &spool, spool_cursor *cursor, std::string *why)
{
    *cursor = spool_cursor{};
    std::ifstream in(spool.cursor, std::ios::binary);
    if (!in)
        return 0;
    std::string first;
    std::getline(in, first);
    std::istringstream words(first);
    std::string tag;
    spool_cursor read;
    words >> tag >> read.offset >> read.mark;
    // The older tag has three words and leaves identity empty, which is how resume_at tells the
    // two forms apart. A missing or non-numeric field fails the stream and is caught below; the
    // second line, the connection's shown form, is not read.
    if (tag == cursor_tag)
        words >> read.identity >> read.tail_length >> read.tail;
    const bool known = tag == cursor_tag || tag == old_cursor_tag;
    if (!known || !words || read.offset < 0 || read.tail_length < 0 || read.mark.empty() ||
        (tag == cursor_tag && read.identity.empty())) {
        // Read from the start again: the ids keep each record in once.
        *why = spool.cursor + " does not read as a cursor";
        return 0;
    }
    *cursor = read;
    return 1;
}

int open_log(const std::string &path, spool_log *log, std::string *why)
{
    if (spool_file(path, why) != 0)
        return -1;
    // The identity asked before and after the open: a rename between the
    // two is seen, and the file is opened again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string before = file_identity(path);
        log->in = std::ifstream(path, std::ios::binary);
        if (!log->in) {
            *why = "cannot read " + path;
            return -1;
        }
        if (before == file_identity(path)) {
            log->path = path;
            // Identity and mark describe this opening; write_cursor saves them rather than asking
            // the path again, which may name a new file after a rotation.
            log->identity = before;
            log->mark = mark_of(log->in);
            log->in.clear();
            return 0;
        }
    }
    *why = "cannot read " + path + ": it is renamed while it is opened";
    return -1;
}

long long resume_at(spool_log *log, const spool_cursor &cursor)
{
    if (cursor.offset == 0 || cursor.mark != log->mark)
        return 0;
    if (cursor.identity.empty()) {
        // An earlier kesta's cursor: the mark, and a line's end at it.
        return bytes_before(log, cursor.offset, 1) == "\n" ? cursor.offset : 0;
    }
    // forward_locked passes the cursor of the rotated file to the new log as well; should both
    // begin with the same line, this test still starts the new one at 0.
    if (cursor.identity != log->identity)
        return 0;
    // The last line sent must still end exactly at the offset. With offset 120 and tail_length 40,
    // bytes 80 to 119 must hash to the saved tail and end in LF, and byte 79 must be an LF. When
    // the two numbers are equal the line is the file's first and has no byte before it.
    const std::string tail = bytes_before(log, cursor.offset, cursor.tail_length);
    const bool line_start = cursor.tail_length == cursor.offset ||
                            bytes_before(log, cursor.offset - cursor.tail_length, 1) == "\n";
    if (tail.empty() || tail.back() != '\n' || !line_start || fnv1a_hex(tail) != cursor.tail)
        return 0;
    return cursor.offset;
}

int write_cursor(const spool_paths &spool, const spool_log &log, long long offset,
                 const std::string &last, const std::string &label, std::string *why)
{
    // last must be the line that ends at offset, its LF included, or resume_at will refuse the
    // cursor. At offset 0 the "-" and the length 0 fill the fields so that the line still parses.
    const std::string tail = offset == 0 ? "-" : fnv1a_hex(last);
    const std::string text = std::string(cursor_tag) + " " + std::to_string(offset) + " " +
                             log.mark + " " + log.identity + " " +
                             std::to_string(offset == 0 ? 0 : last.size()) + " " + tail + "\n" +
                             shown_connection(label) + "\n";
    return replace_text(spool.cursor, text, why);
}

std::string held_entry(long long offset, const std::string &line, const std::string &reason,
                       const std::string &label)
{
    using json = nlohmann::ordered_json;
    std::string record = line;
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r'))
        record.pop_back();
    // Parsing without exceptions lets a torn line through: it gets a null id and its text is kept
    // in record as a string.
    const json parsed = json::parse(record, nullptr, false);
    json id = nullptr;
    if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_string())
        id = parsed["id"];
    const json entry{{"id", id},
                     {"offset", offset},
                     {"reason", reason},
                     {"database", shown_connection(label)},
                     {"record", record}};
    // Bytes that are not UTF-8 are replaced, where the default handler would throw.
    return entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

int hold_record(const spool_paths &spool, long long offset, const std::string &line,
                const std::string &reason, const std::string &label, std::string *why)
{
    return append_synced(spool.held, held_entry(offset, line, reason, label), why);
}

// Appends to list one line per record, in order of first appearance; lines that are no JSON object
// with an integer offset are skipped.
int held_records(const std::string &held_path, std::vector<std::string> *list, std::string *why)
{
    std::ifstream in(held_path, std::ios::binary);
    if (!in) {
        *why = "cannot read " + held_path;
        return -1;
    }
    // A record by its id; one without, by where it was and what it said.
    std::map<std::string, std::size_t> seen;
    for (std::string line; std::getline(in, line);) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded() || !entry.is_object() || !entry.contains("offset") ||
            !entry["offset"].is_number_integer())
            continue;
        const auto id = entry.find("id");
        const auto record = entry.find("record");
        // The "id " prefix keeps the two kinds of key apart: id "7 x" gives "id 7 x", while a
        // record x without an id at offset 7 gives "7 x".
        const std::string key =
            id != entry.end() && id->is_string()
                ? "id " + id->get<std::string>()
                : std::to_string(entry["offset"].get<long long>()) + " " +
                      (record != entry.end() && record->is_string() ? record->get<std::string>()
                                                                    : std::string());
        const auto known = seen.find(key);
        if (known != seen.end()) {
            (*list)[known->second] = line; // the latest words
            continue;
        }
        seen.emplace(key, list->size());
        list->push_back(line);
    }
    return 0;
}

int replace_held(const spool_paths &spool, const std::vector<std::string> &list, std::string *why)
{
    // With nothing held the file goes away, so held_spools no longer lists it; removing a file
    // that is already absent is no error.
    if (list.empty()) {
        std::error_code ec;
        std::filesystem::remove(spool.held, ec);
        if (ec) {
            *why = "cannot remove " + spool.held + ": " + ec.message();
            return -1;
        }
        return 0;
    }
    std::string text;
    for (const std::string &line : list)
        text += line + "\n";
    return replace_text(spool.held, text, why);
}

std::vector<std::string> held_spools(const std::string &log)
{
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    const fs::path path(log);
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string prefix = path.filename().string() + spool_infix;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The size test comes before the subtraction, which would wrap round for a shorter name.
        if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".held") == 0)
            found.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

int complete_lines(spool_log *log, long long offset, std::size_t limit,
                   std::vector<log_line> *lines, long long *end, std::string *why)
{
    lines->clear();
    std::istream &in = log->in;
    in.clear();
    in.seekg(0, std::ios::end);
    const long long size = static_cast<long long>(in.tellg());
    if (size < 0) {
        *why = "cannot read " + log->path;
        return -1;
    }
    if (offset > size)
        offset = 0; // cut: the ids keep what is in once
    in.seekg(offset);
    *end = offset;
    std::string line;
    // The limit is tested first, so no line is read from the stream and then dropped.
    while (lines->size() < limit && std::getline(in, line)) {
        if (in.eof())
            break; // no LF: still being written, or a torn tail
        // end advances only over lines that were kept. From offset 0, "ab\ncd" gives one line at 0
        // and end 3; "cd" is read again from 3 once its LF is there.
        lines->push_back({*end, line + "\n"});
        *end += static_cast<long long>(line.size()) + 1;
    }
    in.clear();
    return 0;
}

#include "spool.h"

#include "connection.h"
#include "fnv1a.h"
#include "replace_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

constexpr char cursor_tag[] = "kesta-cursor/1";
constexpr char spool_infix[] = ".kesta-db-";

} // namespace

std::string log_mark(const std::string &log)
{
    std::ifstream in(log, std::ios::binary);
    std::string first;
    if (!in || !std::getline(in, first) || in.eof())
        return "-";
    return fnv1a_hex(first);
}

spool_paths spool_of(const std::string &log, const std::string &connection)
{
    const std::string base = log + spool_infix + connection_key(connection);
    return {log, base + ".cursor", base + ".held", base + ".lock"};
}

int read_cursor(const spool_paths &spool, long long *offset, std::string *why)
{
    *offset = 0;
    std::ifstream in(spool.cursor, std::ios::binary);
    if (!in)
        return 0;
    std::string tag;
    long long at = -1;
    std::string mark;
    in >> tag >> at >> mark;
    if (tag != cursor_tag || at < 0) {
        *why = spool.cursor + " is not a cursor kesta wrote";
        return -1;
    }
    // Another file under the log's name (rotated, replaced) is read from
    // its start, however long it has grown: the ids keep each record in once.
    *offset = mark == log_mark(spool.log) ? at : 0;
    return 0;
}

int write_cursor(const spool_paths &spool, long long offset, const std::string &label,
                 std::string *why)
{
    const std::string text = std::string(cursor_tag) + " " + std::to_string(offset) + " " +
                             log_mark(spool.log) + "\n" + shown_connection(label) + "\n";
    replaced_file file;
    std::string failure;
    const int begun = replace_begin(&file, spool.cursor, &failure);
    file.mode = 0600; // the owner's alone, whatever an older cursor had
    if (begun != 0 || replace_write(&file, text.data(), text.size(), &failure) != 0 ||
        replace_commit(&file, &failure) != 0) {
        *why = "cannot write " + spool.cursor + ": " + failure;
        replace_abandon(&file);
        return -1;
    }
    return 0;
}

std::string held_entry(long long offset, const std::string &line, const std::string &reason)
{
    using json = nlohmann::ordered_json;
    std::string record = line;
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r'))
        record.pop_back();
    const json parsed = json::parse(record, nullptr, false);
    json id = nullptr;
    if (parsed.is_object() && parsed.contains("id") && parsed["id"].is_string())
        id = parsed["id"];
    const json entry{{"id", id}, {"offset", offset}, {"reason", reason}, {"record", record}};
    return entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

int hold_record(const spool_paths &spool, long long offset, const std::string &line,
                const std::string &reason, std::string *why)
{
    return append_synced(spool.held, held_entry(offset, line, reason), why);
}

int held_records(const std::string &held_path, std::vector<std::string> *list, std::string *why)
{
    std::ifstream in(held_path, std::ios::binary);
    if (!in) {
        *why = "cannot read " + held_path;
        return -1;
    }
    std::set<long long> seen; // where each record starts in the log
    for (std::string line; std::getline(in, line);) {
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded() || !entry.is_object() || !entry.contains("offset") ||
            !entry["offset"].is_number_integer())
            continue;
        if (seen.insert(entry["offset"].get<long long>()).second)
            list->push_back(line);
    }
    return 0;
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
        if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".held") == 0)
            found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

int complete_lines(const std::string &log, long long offset, std::size_t limit,
                   std::vector<log_line> *lines, long long *end, std::string *why)
{
    lines->clear();
    std::ifstream in(log, std::ios::binary);
    if (!in) {
        *why = "cannot read " + log;
        return -1;
    }
    in.seekg(0, std::ios::end);
    const long long size = static_cast<long long>(in.tellg());
    if (offset > size)
        offset = 0; // rotated or cut: the ids keep what is in once
    in.seekg(offset);
    *end = offset;
    std::string line;
    while (lines->size() < limit && std::getline(in, line)) {
        if (in.eof())
            break; // no LF: still being written, or a torn tail
        lines->push_back({*end, line + "\n"});
        *end += static_cast<long long>(line.size()) + 1;
    }
    return 0;
}

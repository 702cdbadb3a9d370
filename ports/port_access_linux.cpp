// Whether the user may open a Linux device node, worked out without opening
// it: the node's owner and mode against the user's groups, as open(2) would
// judge them, and what to do about a refusal, with the owner's and group's
// names from the tree's /etc/passwd and /etc/group.
#include "port_list_linux.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// One line of /etc/passwd or /etc/group, split at its colons.
std::vector<std::string> fields(const std::string &line)
{
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ':'))
        out.push_back(field);
    if (!line.empty() && line.back() == ':')
        out.emplace_back();
    return out;
}

// The entries of the tree's /etc/passwd or /etc/group whose third field is id.
std::vector<std::string> id_entry(const std::string &file, unsigned id)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = fields(line);
        if (f.size() >= 3 && is_number(f[2]) && std::stoul(f[2]) == id)
            return f;
    }
    return {};
}

std::string id_name(const std::string &file, unsigned id)
{
    const std::vector<std::string> f = id_entry(file, id);
    return f.empty() || f[0].empty() ? std::to_string(id) : f[0];
}

// ls(1)'s view of the mode: crw-rw----.
std::string mode_text(mode_t mode)
{
    std::string text = S_ISCHR(mode) ? "c" : "-";
    const char *letters = "rwx";
    for (int bit = 8; bit >= 0; --bit)
        text += (mode & (1u << bit)) ? letters[(8 - bit) % 3] : '-';
    return text;
}

} // namespace

// open(2) takes the owner's bits for the owner, the group's for a member and
// the others' for the rest; root may open anything.
std::string permission_problem(const std::string &root, const struct stat &st,
                               const port_user &user)
{
    if (user.uid == 0)
        return {};
    const bool owner = st.st_uid == user.uid;
    const bool member =
        std::find(user.groups.begin(), user.groups.end(), st.st_gid) != user.groups.end();
    const unsigned shift = owner ? 6 : member ? 3 : 0;
    if (((st.st_mode >> shift) & 6u) == 6u)
        return {};

    const std::string passwd = root + "/etc/passwd";
    const std::string owner_name = id_name(passwd, st.st_uid);
    const std::string group = id_name(root + "/etc/group", st.st_gid);
    std::string text = "no permission: " + owner_name + ":" + group + " " + mode_text(st.st_mode);
    if (!owner && !member && ((st.st_mode >> 3) & 6u) == 6u) {
        // Joined already (usermod done) but not since this login?
        const std::vector<std::string> me = id_entry(passwd, user.uid);
        const std::vector<std::string> g = id_entry(root + "/etc/group", st.st_gid);
        bool listed = !me.empty() && me.size() >= 4 && me[3] == std::to_string(st.st_gid);
        if (!me.empty() && g.size() >= 4) {
            std::stringstream members(g[3]);
            for (std::string m; std::getline(members, m, ',');)
                listed = listed || m == me[0];
        }
        if (listed)
            return text + "; you joined " + group + " after you logged in: log in again";
        return text + "; join its group: sudo usermod -aG " + group + " $USER, then log in again";
    }
    if (!owner && ((st.st_mode >> 6) & 6u) == 6u)
        return text + "; only " + owner_name + " may open it";
    return text;
}

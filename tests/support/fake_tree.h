// A directory tree of the test's own under the test temporary directory, for
// the port listings: files, directories and symbolic links made by path.
#ifndef KESTA_FAKE_TREE_H
#define KESTA_FAKE_TREE_H

#include "port_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace fake_tree {

// A new empty root; remove() takes it away again.
inline std::string make_root(const std::string &tag)
{
    static int made = 0;
    const std::filesystem::path root =
        std::filesystem::path(testing::TempDir()) /
        ("kesta_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(++made));
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::filesystem::create_directories(root, ec);
    EXPECT_FALSE(ec) << root << ": " << ec.message();
    return root.string();
}

inline void remove(const std::string &root)
{
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

inline void dir(const std::string &root, const std::string &path)
{
    std::error_code ec;
    std::filesystem::create_directories(root + "/" + path, ec);
    EXPECT_FALSE(ec) << path << ": " << ec.message();
}

// A file holding text and a line feed, as sysfs attributes read.
inline void file(const std::string &root, const std::string &path, const std::string &text)
{
    dir(root, std::filesystem::path(path).parent_path().string());
    std::ofstream out(root + "/" + path);
    out << text << "\n";
    EXPECT_TRUE(out.good()) << path;
}

inline void link(const std::string &root, const std::string &path, const std::string &target)
{
    dir(root, std::filesystem::path(path).parent_path().string());
    std::error_code ec;
    std::filesystem::create_symlink(target, root + "/" + path, ec);
    EXPECT_FALSE(ec) << path << " -> " << target << ": " << ec.message();
}

// A fake root per test, and what kesta --list prints for it to user: by
// default the owner of the tree's files, whatever the test runs as.
class listing_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = make_root("ports");
        user.uid = geteuid();
        user.groups = {static_cast<unsigned>(getegid())};
    }
    void TearDown() override { remove(root); }

    std::string listing()
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(list_ports(root, user), 0);
        return testing::internal::GetCapturedStdout();
    }

    std::string root;
    port_user user;
};

} // namespace fake_tree

#endif

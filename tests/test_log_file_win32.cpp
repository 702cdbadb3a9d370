// The pass log's Windows cases: a named pipe as the log (a reader there,
// none, one that goes) and the console; and what the shared cases need of
// the platform.
#include "log_file.h"
#include "log_file_test.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include <windows.h>

namespace fs = std::filesystem;

// The process id and the tick count set the directory apart from those of other runs. A failure to
// make it gives an empty path, not an exception.
fs::path fresh_dir(const std::string &prefix)
{
    const fs::path dir =
        fs::temp_directory_path() / (prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                                     std::to_string(GetTickCount64()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    return ec ? fs::path() : dir;
}

lock_holder hold_lock(const fs::path &path)
{
    // The file is shared in full, so another program can still open it, and what it then meets is
    // the lock and not a refused open.
    HANDLE h = CreateFileA(path.string().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return {};
    // Zeroed, it puts the start of the locked range at offset 0; the two MAXDWORDs are the low and
    // high halves of its length, beyond the end of any real file.
    OVERLAPPED whole = {};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                    &whole)) {
        CloseHandle(h);
        return {};
    }
    return {true, reinterpret_cast<long long>(h)};
}

void release_lock(const lock_holder &holder)
{
    if (holder.held)
        CloseHandle(reinterpret_cast<HANDLE>(holder.handle));
}

// COM names need no files, so the directory goes unused. The pairs differ in letter case and in
// the device prefix.
std::vector<same_name> names_of_one_port(const fs::path &)
{
    return {{"COM7", "COM7"},
            {"com7", "COM7"},
            {"\\\\.\\COM7", "com7"},
            {"\\\\.\\com7", "\\\\.\\COM7"}};
}

namespace {

std::string pipe_name()
{
    return "\\\\.\\pipe\\kesta-log-test-" + std::to_string(GetCurrentProcessId());
}

// The reading end, as a collector would make it.
HANDLE make_pipe()
{
    // One thread plays both ends, so the 64 KiB buffer has to take the short records before
    // anything reads them.
    return CreateNamedPipeA(pipe_name().c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                            65536, 65536, 0, NULL);
}

// ReadFile blocks until bytes come, so ask for no more than was written, unless the writer is
// closed.
std::string read_from(HANDLE pipe, std::size_t size)
{
    std::string got(size, '\0');
    DWORD n = 0;
    std::size_t done = 0;
    while (done < size && ReadFile(pipe, &got[done], static_cast<DWORD>(size - done), &n, NULL))
        done += n;
    got.resize(done);
    return got;
}

TEST(pipe_log, a_named_pipe_is_opened_once_and_kept_for_its_reader)
{
    std::string why;
    HANDLE pipe = make_pipe();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    ASSERT_EQ(open_log(pipe_name().c_str(), nullptr, &why), 0) << why.c_str();
    // The log has connected already, so this call reports just that; its result tells nothing and
    // is not checked.
    ConnectNamedPipe(pipe, NULL);
    ASSERT_EQ(append_line("one\n", &why), 0) << why.c_str();
    ASSERT_EQ(append_line("two\n", &why), 0) << why.c_str();
    // Two records of four bytes each make the 8.
    EXPECT_EQ(read_from(pipe, 8), "one\ntwo\n");
    // The reader goes: a failed write, said in the system's words.
    CloseHandle(pipe);
    EXPECT_EQ(append_line("three\n", &why), -1);
    // The words depend on the system's language, so only their presence is checked.
    EXPECT_STRNE(why.c_str(), "");
    close_log();
}

TEST(pipe_log, a_pipe_no_program_made_is_not_opened)
{
    std::string why;
    EXPECT_EQ(open_log((pipe_name() + "-none").c_str(), nullptr, &why), -1);
    EXPECT_STRNE(why.c_str(), "");
}

TEST(console_log, the_console_is_refused)
{
    std::string why;
    // A test run may have no console: the parent's is tried, then a new one, and only without
    // either is the test skipped.
    if (GetConsoleWindow() == NULL && !AttachConsole(ATTACH_PARENT_PROCESS) && !AllocConsole())
        GTEST_SKIP() << "no console to be had here";
    EXPECT_EQ(open_log("CONOUT$", nullptr, &why), -1);
    EXPECT_STREQ(why.c_str(), "it is a terminal");
}

} // namespace

// A GoogleTest fixture for tests that run kesta-sim: a fresh directory per
// test, the simulator's wire trace kept in it and printed when the test
// fails, and the simulator stopped at the end whatever happened.
//
//   sim_fixture(prefix)     the directory is made as prefix-XXXXXX
//   spawn_sim(args)         starts args (the simulator's path first) with its
//                           trace into dir/trace; the device it serves, or ""
//   stop_sim()              stops it (if it has not ended by itself); its status
#ifndef KESTA_TEST_SUPPORT_SIM_FIXTURE_H
#define KESTA_TEST_SUPPORT_SIM_FIXTURE_H

#include "processes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

class sim_fixture : public ::testing::Test {
protected:
    explicit sim_fixture(const char *prefix) : dir_prefix(prefix) {}

    void SetUp() override
    {
        dir = make_temp_dir(dir_prefix);
        ASSERT_FALSE(dir.empty());
    }

    void TearDown() override
    {
        stop_sim();
        if (HasFailure())
            std::fprintf(stderr, "--- simulator trace ---\n%s", read_file(dir / "trace").c_str());
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    std::string spawn_sim(const std::vector<std::string> &args)
    {
        std::string device;
        const int err = open_write(dir / "trace");
        sim_pid = start_sim(args, err, std::chrono::seconds(10), &device);
        close(err);
        return device;
    }

    int stop_sim()
    {
        const int status = stop_child(sim_pid);
        sim_pid = -1;
        return status;
    }

    std::filesystem::path dir;
    pid_t sim_pid = -1;

private:
    std::string dir_prefix;
};

#endif

// Names parameterised GoogleTest cases by their `name` member, so each case
// reads as itself in the test list and in CTest:
//
//   INSTANTIATE_TEST_SUITE_P(e2e, passes, ::testing::ValuesIn(cases), case_name{});
#ifndef KESTA_TEST_SUPPORT_CASE_NAME_H
#define KESTA_TEST_SUPPORT_CASE_NAME_H

#include <gtest/gtest.h>

#include <string>

struct case_name {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return std::string(info.param.name);
    }
};

#endif

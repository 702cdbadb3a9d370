// Names parameterised GoogleTest cases by their `name` member, so each case
// reads as itself in the test list, in CTest and in a failure's report: the
// one way the suites name their cases (none prints its parameter as well).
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

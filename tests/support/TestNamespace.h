#pragma once

#include <string>

// Network tests run only inside a namespace of their own (tests/netns).
// Empty when this process is in one; otherwise why the test must not run.
[[nodiscard]] std::string testNamespaceProblem();

#define REQUIRE_TEST_NAMESPACE()                                               \
    do {                                                                       \
        const std::string problem = testNamespaceProblem();                    \
        if (!problem.empty()) GTEST_FAIL() << problem;                         \
    } while (false)

// Runs a disabled child test once per case, with CORVANE_TEST_CASE naming the case, and
// expects each run to end the process with the case's ABORT message before it reaches the
// child's closing "not reached" line.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>

struct DatabaseAbortCase {
    const char* which;
    const char* message;
};

inline void ExpectDatabaseAborts(const char* childTest, std::initializer_list<DatabaseAbortCase> cases)
{
    for (const DatabaseAbortCase& testCase : cases) {
        const ChildResult result = RunTestInChild(QString::fromUtf8(childTest),
            {QStringLiteral("CORVANE_TEST_CASE=") + QString::fromUtf8(testCase.which)});
        EXPECT_TRUE(result.crashed) << testCase.which;
        EXPECT_TRUE(result.standardOutput.contains(testCase.message)) << testCase.which;
        EXPECT_FALSE(result.standardOutput.contains("not reached")) << testCase.which;
    }
}

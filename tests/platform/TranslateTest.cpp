#include "platform/Translate.h"

#include <gtest/gtest.h>

namespace {

// A translation may put the placeholders in another order; an argument that itself holds "%1" (a path, a
// camera's answer) must come out as it is, not be filled again.
TEST(Fill, PutsEachArgumentWhereItsNumberStands)
{
    struct Case {
        const char* pattern;
        std::initializer_list<std::string_view> args;
        const char* expected;
    };
    const Case cases[] = {
        {"the family %1 camera at %2", {"8", "192.168.29.1"}, "the family 8 camera at 192.168.29.1"},
        {"位于 %2 的第 %1 类摄像头", {"8", "192.168.29.1"}, "位于 192.168.29.1 的第 8 类摄像头"},
        {"%1%2", {"a", "b"}, "ab"},
        {"writing to %1 failed", {"/tmp/%2 and %1"}, "writing to /tmp/%2 and %1 failed"},
        {"%1 and %3", {"one", "two"}, "one and %3"},
        {"100% sure, %", {}, "100% sure, %"},
        {"%1 at %1", {"x"}, "x at x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fill(c.pattern, c.args), c.expected) << c.pattern;
}

} // namespace

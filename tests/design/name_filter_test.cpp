/*
 * Checks MatchesNameFilter against a table of filter, name and expected result, covering '*'
 * wildcards, exact matches, case and empty strings.
 */
#include <gtest/gtest.h>

#include "design/name_filter.h"

namespace quelvan::design {
namespace {

// Matching is case-sensitive and covers the whole name. '*' matches any run, including an empty
// one. For example, "*a*a*a*a" fails on "banana" because the name has only three a's and must also
// end in one.
TEST(NameFilter, MatchesWholeNamesWithWildcards) {
    const struct {
        const char* Filter;
        const char* Name;
        bool Matches;
    } cases[] = {
        {"Port", "Port", true},
        {"Port", "Ports", false},
        {"Port", "port", false},
        {"Port", "", false},
        {"On*Close", "OnBeforeClose", true},
        {"On*Close", "OnAfterClose", true},
        {"On*Close", "OnClose", true},
        {"On*Close", "OnClosed", false},
        {"On*Close", "DoOnClose", false},
        {"OnFrame*", "OnFrame", true},
        {"OnFrame*", "OnFrameSend", true},
        {"OnFrame*", "OnFrSend", false},
        {"*", "", true},
        {"*", "Anything", true},
        {"**", "x", true},
        {"", "", true},
        {"", "x", false},
        {"OnCanRead*Register", "OnCanReadHoldingRegister", true},
        {"OnCanRead*Register", "OnCanReadHoldingRegisters", false},
        {"On*Register*Value", "OnGetHoldingRegisterValue", true},
        {"On*Register*Value", "OnGetRegisterRegisterValue", true},
        {"On*Register*Value", "OnGetHoldingRegister", false},
        {"*Read*", "OnCoilsRead", true},
        {"*a*a*", "banana", true},
        {"*a*a*a*a", "banana", false},
    };
    // Both strings are quoted in the failure message, so an empty name or filter is still visible.
    for (const auto& c : cases)
        EXPECT_EQ(MatchesNameFilter(c.Filter, c.Name), c.Matches) << '"' << c.Filter << "\" vs \"" << c.Name << '"';
}

}  // namespace
}  // namespace quelvan::design

#include "Lumapak/PackageEngine/Pip/PipOutput.h"

#include <gtest/gtest.h>

namespace {

using namespace Lumapak::PackageEngine::Pip;

const std::string Header = "Package    Version";
const std::string Separator = "---------- -------";

TEST(PipTable, ReadsTheColumnsAndTellsWhenTheTableIsNotWhole) {
    const struct Case {
        const char* name;
        PipTableForm form;
        std::vector<std::string> lines;
        std::vector<PipTableRow> rows;
        std::optional<std::string> problem;
    } cases[] = {
        {"rows with carriage returns and a notice after the table",
         PipTableForm::Installed,
         {Header + "\r", Separator + "\r", "alpha      1.0\r", "Beta-Pkg   2.0.post1\r",
          "[notice] A new release of pip is available: 23.0 -> 24.0"},
         {{"alpha", "1.0", "1.0"}, {"Beta-Pkg", "2.0.post1", "2.0.post1"}},
         std::nullopt},
        {"header and separator only", PipTableForm::Installed, {Header, Separator, ""}, {}, std::nullopt},
        {"warnings before the header",
         PipTableForm::Installed,
         {"WARNING: Ignoring invalid distribution -ip", "DEPRECATION: something", Header, Separator, "alpha 1.0"},
         {{"alpha", "1.0", "1.0"}},
         std::nullopt},
        {"a row with a single field",
         PipTableForm::Installed,
         {Header, Separator, "alpha 1.0", "  broken  ", "beta 2.0"},
         {{"alpha", "1.0", "1.0"}, {"beta", "2.0", "2.0"}},
         "Pip returned a malformed package row:   broken  "},
        {"a row whose second field says it is ignored",
         PipTableForm::Installed,
         {Header, Separator, "thing Ignoring x"},
         {},
         "Pip returned a malformed package row: thing Ignoring x"},
        {"outdated rows take the Latest column",
         PipTableForm::Outdated,
         {"Package Version Latest Type", "------- ------- ------ -----", "alpha   1.0     1.1    wheel"},
         {{"alpha", "1.0", "1.1"}},
         std::nullopt},
        {"outdated header without Latest",
         PipTableForm::Outdated,
         {Header, "------- ------- ------", "alpha 1.0 1.1"},
         {{"alpha", "1.0", "1.1"}},
         "Pip did not return the expected package table header."},
        {"a table without a separator",
         PipTableForm::Installed,
         {Header, "alpha 1.0"},
         {},
         "Pip did not return the expected package table header."},
        {"rows without any header",
         PipTableForm::Installed,
         {Separator, "alpha 1.0"},
         {{"alpha", "1.0", "1.0"}},
         "Pip did not return the expected package table header."},
        {"no table at all", PipTableForm::Installed, {"", "   ", "[notice] nothing"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto table = ParsePipTable(c.lines, c.form);
        EXPECT_EQ(table.Rows, c.rows);
        EXPECT_EQ(table.Problem, c.problem);
    }
}

TEST(PipOutput, TellsIndexConfigurationLinesOfAnyScope) {
    const struct {
        const char* line;
        bool counts;
    } cases[] = {
        {"global.index-url='http://mirror.invalid/simple'", true},
        {"user.EXTRA-INDEX-URL = 'x'", true},
        {"site.no-index='true'", true},
        {"find-links=/wheels", true},
        {":env:.find-links='x'", true},
        {"global.timeout='60'", false},
        {"global.index-url-extra='x'", false},
        {"index-url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(IsIndexConfigurationLine(c.line), c.counts);
    }
}

TEST(PipOutput, FindsTheInterpreterVersionInPipsVersionText) {
    EXPECT_EQ(ParseInterpreterVersion("pip 23.0.1 from /v/lib/python3.11/site-packages/pip (python 3.11)"), "3.11");
    EXPECT_EQ(ParseInterpreterVersion("pip 24 from C:\\Python312\\Lib\\site-packages\\pip (python 3.12.1)"), "3.12.1");
    EXPECT_EQ(ParseInterpreterVersion("pip 23.0.1 (Python 3.11)"), std::nullopt);
    EXPECT_EQ(ParseInterpreterVersion("pip 23.0.1 (python )"), std::nullopt);
    EXPECT_EQ(ParseInterpreterVersion(""), std::nullopt);
}

} // namespace

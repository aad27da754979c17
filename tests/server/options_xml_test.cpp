/*
 * Checks the XML option listing against a golden file and expected fragments, and checks how a
 * session keeps its options. The listing is written from two records, one for the defaults and one
 * for the current values, so a test can vary the second and see which attributes follow it. Most
 * current records come from parsing an option line into a fresh record, while the session tests go
 * through set_options or a new session. The session() object outlives a single call, so a test
 * that changes its options has to put them back.
 */
#include "engine/options_parser.h"
#include "server/options_xml.h"
#include "server/session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string xml(const VerificationOptions& defaults, const VerificationOptions& current)
{
    std::ostringstream out;
    write_options_xml(out, defaults, current);
    return out.str();
}

VerificationOptions with(const std::string& line)
{
    // Starts from a fresh record, so options absent from the line keep their built-in values;
    // warnings are collected and dropped.
    VerificationOptions o;
    std::ostringstream warnings;
    parse_options(o, line, warnings);
    return o;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(OptionsXml, StartUpValuesMatchTheGoldenText)
{
    // Binary mode keeps the line ends as stored, so the comparison is byte for byte.
    std::ifstream golden(KAVREL_SERVER_GOLDEN "/options_defaults.xml", std::ios::binary);
    ASSERT_TRUE(golden) << "missing golden file";
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(expected.str(), xml(default_options(), default_options()));
}

TEST(OptionsXml, DefaultAndValueComeFromTheirRecords)
{
    const VerificationOptions defaults;
    const std::string alpha = xml(defaults, with("--alpha 0.1"));
    EXPECT_TRUE(contains(alpha, "<parameter name='--alpha' display='m_option_alpha' type='decimal' rangemin='1e-99' "
                                "rangemax='1' default='0.05' value='0.1' fracmin='1' fracmax='9'/>"));

    struct Case
    {
        const char* line;
        // Searched for as a substring: attributes after the end of the fragment are not checked.
        const char* expected;
    };
    // Two rows pin number formatting: 300.4 for an integer parameter is written as 300, and
    // 123456789 is cut to six significant digits, 1.23457e+08.
    const std::vector<Case> cases = {
        // exploration and rand-heur show the current value as their default too
        {"--exploration 1", "<option name='--exploration' type='choice' default='1' value='1' "},
        {"--rand-heur 3", "<parameter name='--rand-heur' type='choice' default='3' value='3' "},
        // the no-strategy byte 255 is written as -1
        {"--generate-strategy -1", "<option name='--generate-strategy' type='choice' default='2' value='-1' "},
        {"--diagnostic 0", "<option name='--diagnostic' type='choice' default='-1' value='0' "},
        {"--diagnostic 1", "<option name='--diagnostic' type='choice' default='-1' value='1' "},
        {"--diagnostic 2", "<option name='--diagnostic' type='choice' default='-1' value='2' "},
        {"--hashtable-size 29", "<option name='--hashtable-size' type='choice' default='27' value='29' "},
        {"--filter 2", "<option name='--filter' type='choice' default='0' value='2' "},
        {"--learning-method -1", "<option name='--learning-method' type='choice' default='4' value='-1' "},
        {"--resolution 300.4", "<parameter name='--resolution' display='m_option_resolution' type='integer' "
                               "rangemin='256' rangemax='20000' default='4000' value='300'/>"},
        {"--u1 123456789", "display='m_option_u1' type='decimal' rangemin='1e-99' rangemax='1e99' default='1.1' "
                           "value='1.23457e+08' "},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(contains(xml(defaults, with(c.line)), c.expected)) << c.line;
}

TEST(OptionsXml, SessionOptionsFollowSetOptions)
{
    const VerificationOptions saved = session().options;
    session().set_options("--alpha 0.1 --hashtable-size 25");
    const std::string text = xml(default_options(), session().options);
    EXPECT_TRUE(contains(text, "name='--alpha' display='m_option_alpha' type='decimal' rangemin='1e-99' "
                               "rangemax='1' default='0.05' value='0.1'"));
    EXPECT_TRUE(contains(text, "<option name='--hashtable-size' type='choice' default='27' value='25' "));

    // A bad line leaves the options as they were.
    EXPECT_THROW(session().set_options("--alpha 0.3 --hashtable-size 40"), OptionsException);
    // The refused line starts with an alpha inside its range, so finding 0.1 and not 0.3 shows
    // that no part of the line was applied.
    EXPECT_DOUBLE_EQ(0.1, session().options.alpha);
    EXPECT_EQ(25u, session().options.hashSize);
    // The checks above are EXPECT, which carry on after a failure; an ASSERT would return before
    // this restore.
    session().options = saved;
}

TEST(Session, LibraryPathsAndDefaults)
{
    engine_session s;
    s.set_program_dir("/opt/engine/bin");
    // Fatal on a mismatch, because the lines below index both entries.
    ASSERT_EQ(2u, s.library_paths.size());
    EXPECT_EQ("/opt/engine/bin/lib", s.library_paths[0].string());
    EXPECT_EQ("/opt/engine/bin", s.library_paths[1].string());
    EXPECT_EQ(default_options().seed, s.options.seed);
    EXPECT_TRUE(s.options.silenceProgress);
    EXPECT_EQ(nullptr, s.listener);
}

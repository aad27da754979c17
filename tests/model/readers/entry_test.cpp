/*
 * Checks the ways in which text reaches the reader: the built-in prelude, an open stdio stream, a
 * property buffer and a model file. The stream tests do by hand what the other entries wrap: make
 * a ParseState over a builder, set its start token, put a Scanner on it, attach the stream and run
 * the parser. The recording builder then shows the calls, errors and line entries that came out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "model/readers/helpers.h"

using kavrel_test::RecordingBuilder;

namespace {

TEST(Entries, PreludeIsThirtyLinesOfCleanDeclarations)
{
    const std::string prelude = VRIX::builtin_prelude();
    EXPECT_EQ(prelude.size(), 1883u);
    EXPECT_EQ(std::count(prelude.begin(), prelude.end(), '\n'), 30);
    EXPECT_EQ(prelude.back(), '\n');
    // A reverse search limited to position 0 is a prefix test: it gives 0 if the prelude starts
    // with this text and npos otherwise.
    EXPECT_EQ(prelude.rfind("const int INT8_MIN   =        -128;\n", 0), 0u);

    RecordingBuilder builder;
    const std::string tokens = kavrel_test::scan(prelude, VRIX::SYNTAX_NEW, builder);
    EXPECT_TRUE(builder.errors.empty()) << builder.first_error();
    // INT32_MIN is written with the one literal that only a minus may precede.
    EXPECT_NE(tokens.find("T_MINUS T_POS_NEG_MAX"), std::string::npos);
}

TEST(Entries, FileIsReadFromItsCurrentPositionAndStaysOpen)
{
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("skipped a + b", file);
    // Skips the 8 characters of "skipped " so that reading starts at a. A stream open for update
    // also needs a positioning call between writing and reading.
    std::fseek(file, 8, SEEK_SET);

    RecordingBuilder builder;
    VRIX::ParseState state(builder, VRIX::SYNTAX_NEW);
    state.start_token = T_EXPRESSION;
    VRIX::Scanner scanner(state);
    scanner.scan_file(file);
    EXPECT_EQ(VRIX::run_parser(scanner), 0);
    EXPECT_EQ(builder.log(), "expr_identifier(a) expr_identifier(b) expr_binary(0)");
    EXPECT_EQ(std::fgetc(file), EOF);  // still open, read to its end
    std::fclose(file);
}

TEST(Entries, ReadFailureOfTheInputThrowsInsteadOfEndingTheProcess)
{
    // A directory opens as a stream on Linux, but reading it fails.
    std::FILE* directory = std::fopen("/", "r");
    ASSERT_NE(directory, nullptr);
    RecordingBuilder builder;
    {
        VRIX::ParseState state(builder, VRIX::SYNTAX_NEW);
        state.start_token = T_EXPRESSION;
        VRIX::Scanner scanner(state);
        scanner.scan_file(directory);
        EXPECT_THROW(VRIX::run_parser(scanner), VRIX::ScannerFailure);
    }
    std::fclose(directory);

    // A parse after the failure has to work normally, with nothing left over from the one that
    // threw.
    RecordingBuilder next;
    EXPECT_EQ(kavrel_test::parse("c", next), 0);
    EXPECT_EQ(next.log(), "expr_identifier(c)");
}

TEST(Entries, EveryParseRecordsItsFirstLineWithItsPath)
{
    RecordingBuilder builder;
    // Even an empty text records one line entry, so an error at its very start can be mapped to a
    // path.
    VRIX::parse_property_buffer("", builder, "/nta/queries/query[1]/formula");
    ASSERT_EQ(builder.lines.size(), 1u);
    EXPECT_EQ(builder.lines[0].path, "/nta/queries/query[1]/formula");
    EXPECT_EQ(builder.lines[0].line, 1u);
    EXPECT_EQ(builder.lines[0].offset, 0u);

    RecordingBuilder model;
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    VRIX::parse_KTA_file(file, model, false);
    std::fclose(file);
    ASSERT_EQ(model.lines.size(), 1u);
    EXPECT_EQ(model.lines[0].path, "");
    // Positions keep growing from one parse to the next, even when the builders differ.
    EXPECT_GT(model.lines[0].position, builder.lines[0].position);
}

} // namespace

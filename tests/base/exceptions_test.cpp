/*
 * Checks the text that exceptions give back through what(): built from a printf pattern, a
 * boost::format or a plain string, cut at 255 characters, and kept through copying, assigning and
 * rethrowing.
 */
#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

TEST(Exceptions, RuntimeExceptionFormatsLikePrintf)
{
    RuntimeException e("Invalid theta+delta = %g", 0.5);
    EXPECT_STREQ("Invalid theta+delta = 0.5", e.what());
    // The leading $ is plain text to the formatter; only %s is replaced.
    EXPECT_STREQ("$No_such_option 'x'", InvalidOptionsException("$No_such_option '%s'", "x").what());
    EXPECT_STREQ("interrupted 3", InterruptedException("interrupted %d", 3).what());
}

TEST(Exceptions, LongMessageIsCutTo255Characters)
{
    // 45 characters over the limit, so the tail must be dropped.
    const std::string long_text(300, 'a');
    RuntimeException e("%s", long_text.c_str());
    EXPECT_EQ(std::string(255, 'a'), e.what());

    // Here what() comes from the third argument, which has the same limit.
    SuccessorException s("first", "second", long_text.c_str());
    EXPECT_EQ(std::string(255, 'a'), s.what());
}

TEST(Exceptions, BugTakesBoostFormat)
{
    Bug b(boost::format("Expression not supported (%1%)") % 42);
    EXPECT_STREQ("Expression not supported (42)", b.what());
    EXPECT_STREQ("Internal error", LogicError("Internal error").what());
    EXPECT_STREQ("x", FatalError(std::string("x")).what());
}

TEST(Exceptions, SuccessorExceptionCopiesAndRethrowsCleanly)
{
    // Keeps the exception alive after its handler ends, so it can be rethrown twice.
    std::exception_ptr stored;
    try {
        throw SuccessorException("P.a -> P.b", "P", "$Combinatorial_explosion_caused_overflow");
    } catch (...) {
        stored = std::current_exception();
    }
    try {
        std::rethrow_exception(stored);
    } catch (const SuccessorException& e) {
        SuccessorException copy = e;  // the copy must own its texts
        // Starts with other texts, so finding P below proves the assignment replaced them.
        SuccessorException assigned("a", "b", "c");
        assigned = copy;
        EXPECT_EQ("P", assigned.getSecond());
        EXPECT_STREQ("$Combinatorial_explosion_caused_overflow", copy.what());
        EXPECT_EQ("P.a -> P.b", copy.getFirst());
        EXPECT_EQ("P", copy.getSecond());
    }
    try {
        std::rethrow_exception(stored);
    } catch (const RuntimeException& e) {
        // Caught as the base type, it still gives the same message.
        EXPECT_STREQ("$Combinatorial_explosion_caused_overflow", e.what());
    }
}

// The session's model checker: when it is made, kept, handed new options or
// rebuilt, and what is left after a failure. The checkers are stand-ins that
// record what the session asks of them.
#include "server/session.h"

#include "base/exceptions.h"
#include "server/protocol_errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

class StandInChecker : public session_checker {
public:
    StandInChecker(VRIX::Document& document, const VerificationOptions& options) : document(document), options(options)
    {
    }
    void initialise() override
    {
        if (fail_initialise)
            throw std::runtime_error("compiler failed");
        if (record_error)
            document.errors.emplace_back();
    }
    void setOptions(const VerificationOptions& o) override
    {
        options = o;
        ++updates;
    }
    System& getSystem() override { throw RuntimeException("System requested when not initialized"); }
    void setStopFlag(const char*) override {}

    VRIX::Document& document;
    VerificationOptions options;
    int updates = 0;
    static inline bool fail_initialise = false;
    static inline bool record_error = false;
};

// A session with a document loaded and a stand-in checker for it.
struct Loaded {
    engine_session s;
    int made = 0;

    Loaded()
    {
        StandInChecker::fail_initialise = false;
        StandInChecker::record_error = false;
        s.make_model_checker = [this](VRIX::Document& d, const VerificationOptions& o) {
            ++made;
            return std::make_shared<StandInChecker>(d, o);
        };
        s.document = std::make_unique<VRIX::Document>();
        s.ensure_model_checker();
        s.query_builder = std::make_shared<VRIX::PropertyBuilder>(*s.document, VRIX::property_services_t{});
    }
    StandInChecker* checker() const { return static_cast<StandInChecker*>(s.model_checker.get()); }
};

} // namespace

TEST(Session, OptionsKeepOrRebuildTheChecker)
{
    struct Case {
        const char* before; // option line applied first
        const char* line;
        bool rebuilt;
    };
    const std::vector<Case> cases = {
        {"", "--alpha 0.2", false},
        {"", "--hashtable-size 20", true},
        {"", "--rtimeout 10", false},
        {"", "--rdepth 1000", false},
        {"--exploration 1", "--exploration 1 --rtimeout 10", true},
        {"--exploration 1", "--exploration 1 --rdepth 1000", true},
        {"--exploration 1", "--exploration 1 --alpha 0.2", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        Loaded l;
        l.s.set_options(c.before);
        const int made = l.made;
        ASSERT_NE(nullptr, l.s.model_checker) << c.line;
        l.s.query_builder = std::make_shared<VRIX::PropertyBuilder>(*l.s.document, VRIX::property_services_t{});
        l.s.set_options(c.line);
        ASSERT_NE(nullptr, l.checker()) << c.line;
        EXPECT_EQ(c.rebuilt ? made + 1 : made, l.made) << c.line;
        EXPECT_EQ(c.rebuilt, l.s.query_builder == nullptr) << c.line;
        // Either way the checker holds the session's options.
        EXPECT_EQ(l.s.options.alpha, l.checker()->options.alpha) << c.line;
        EXPECT_EQ(l.s.options.randomTimeout, l.checker()->options.randomTimeout) << c.line;
        if (!c.rebuilt) {
            EXPECT_GE(l.checker()->updates, 1) << c.line;
        }
    }
}

TEST(Session, ABadOptionLineLeavesOptionsAndChecker)
{
    Loaded l;
    l.s.set_options("--alpha 0.2");
    const int made = l.made;
    EXPECT_THROW(l.s.set_options("--hashtable-size 20 --alpha x"), std::exception);
    EXPECT_EQ(0.2, l.s.options.alpha);
    EXPECT_EQ(27u, l.s.options.hashSize);
    EXPECT_EQ(made, l.made);
    EXPECT_NE(nullptr, l.s.model_checker);
}

TEST(Session, AnOptionLineSetsOnlyTheSwitchesItNames)
{
    Loaded l;
    l.s.options.silenceProgress = false; // as after getSystemInfo
    l.s.set_options("--modest");
    // Left out: the start-up values, on for reuse and silence-progress.
    EXPECT_TRUE(l.s.options.reuse);
    EXPECT_TRUE(l.s.options.silenceProgress);
    EXPECT_TRUE(l.s.options.modest);
    EXPECT_FALSE(l.s.options.summary);
    l.s.set_options("");
    EXPECT_TRUE(l.s.options.silenceProgress);
    EXPECT_FALSE(l.s.options.modest);
    // The same switches as the start-up options: the checker is only handed them.
    const int made = l.made;
    l.s.set_options("");
    EXPECT_EQ(made, l.made);
}

TEST(Session, NoCheckerWithoutADocumentOrForADocumentWithErrors)
{
    engine_session s;
    s.set_options("--hashtable-size 20"); // before any model: only stored
    EXPECT_EQ(20u, s.options.hashSize);
    EXPECT_THROW(s.ensure_model_checker(), protocol_error);
    try {
        s.get_model_checker();
        FAIL();
    } catch (const model_not_loaded_error& e) {
        EXPECT_STREQ("Model Checker requested when not initialized", e.what());
    }

    // Errors found while the checker is initialised: no checker is kept.
    Loaded l;
    l.s.model_checker.reset();
    StandInChecker::record_error = true;
    l.s.ensure_model_checker();
    EXPECT_EQ(nullptr, l.s.model_checker);
    // Nor is one made again for that document by an option change.
    StandInChecker::record_error = false;
    const int made = l.made;
    l.s.set_options("--hashtable-size 21");
    EXPECT_EQ(nullptr, l.s.model_checker);
    EXPECT_EQ(made, l.made);
}

TEST(Session, AFailedInitialiseDropsTheNewChecker)
{
    Loaded l;
    StandInChecker::fail_initialise = true;
    EXPECT_THROW(l.s.set_options("--hashtable-size 20"), std::runtime_error);
    EXPECT_EQ(nullptr, l.s.model_checker);
    EXPECT_EQ(nullptr, l.s.query_builder);
    EXPECT_THROW(l.s.require_model_checker(), model_not_loaded_error);
    EXPECT_NE(nullptr, l.s.document);
    // The next rebuild succeeds again.
    StandInChecker::fail_initialise = false;
    l.s.set_options("--hashtable-size 22");
    EXPECT_NE(nullptr, l.s.model_checker);
}

TEST(Session, ReleasesDropCheckerAndBuilderAndKeepTheDocument)
{
    for (bool at_exit : {true, false}) {
        Loaded l;
        std::weak_ptr<session_checker> checker = l.s.model_checker;
        at_exit ? l.s.release_at_exit() : l.s.release_model();
        EXPECT_TRUE(checker.expired());
        EXPECT_EQ(nullptr, l.s.query_builder);
        EXPECT_NE(nullptr, l.s.document);
    }
}

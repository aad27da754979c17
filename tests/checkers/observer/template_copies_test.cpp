// Template copies, parameter mappings and the expansion of process sets.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "observer_fixture.h"

using namespace observer_test;
using VRIX::expression_t;
using VRIX::symbol_t;

namespace {

std::string argumentsOf(const VRIX::instance_t& p)
{
    std::ostringstream os;
    p.print_arguments(os);
    return os.str();
}

/// Processes Q (of R) and the set P over id in [0,1]; a chart with the
/// lines `first` and Q.
std::string setModel(const std::string& system, const std::string& first = "P(1)")
{
    // The parameter has a bounded type, so P can stand in the system line without an argument. It
    // then means one process for each id from 0 to 1.
    const std::string p =
        automaton("P", "const int[0,1] id", "", location("A"), "A", edge("A", "A", label("synchronisation", "c!")));
    const std::string r = automaton("R", "", "", location("A"), "A", edge("A", "A", label("synchronisation", "c?")));
    // The first line may carry an argument, as in P(1), and so name one member of the set.
    return model("chan c;", p + r, chart("Chart", line("a", first) + line("b", "Q"), message("a", "b", 1, "c")),
                 system);
}

} // namespace

TEST(TemplateCopies, ACopyKeepsLocationsEdgesAndFunctions)
{
    // The three locations differ in what a copy has to deal with: a rate on A, the committed
    // marker on B, and an invariant with the urgent marker on C. The edges go from bare to one
    // that uses select, guard and a call of a local function.
    const std::string t = automaton("T", "", "clock x; int f() { return 1; }",
                                    location("A", label("exponentialrate", "2")) + location("B", "<committed/>") +
                                        location("C", label("invariant", "x <= 5") + "<urgent/>"),
                                    "A",
                                    edge("A", "B") + edge("A", "C", label("guard", "x > 0")) +
                                        edge("B", "C",
                                             label("select", "i : int[0,1], j : int[0,2]") + label("guard", "i < j") +
                                                 label("assignment", "x = f()")));
    Composition m(
        model("chan c;", t, chart("Chart", line("a", "T") + line("b", "T"), message("a", "b", 1, "c")), "system T;"));
    const VRIX::template_t& source = m.templ("T");
    VRIX::template_t& copy = m.composer->copyTemplate(source, "K");
    EXPECT_TRUE(m.doc.errors.empty()) << m.doc.errors.front().message;
    EXPECT_EQ(m.composer->current_template, nullptr) << "the builder's template is restored";

    // The given name is extended by Template, so the copy for a process K cannot clash with the
    // name of the process itself.
    EXPECT_EQ(copy.uid.get_name(), "KTemplate");
    EXPECT_TRUE(copy.is_ta);
    ASSERT_EQ(copy.locations.size(), 3u);
    EXPECT_EQ(copy.init_location.get_name(), "A");
    // The names are equal but the symbols are not: the copy starts in its own A.
    EXPECT_NE(copy.init_location, source.init_location);
    EXPECT_FALSE(copy.locations[0].uid.get_type().is(VRIX::COMMITTED));
    EXPECT_TRUE(copy.locations[1].uid.get_type().is(VRIX::COMMITTED));
    EXPECT_TRUE(copy.locations[2].uid.get_type().is(VRIX::URGENT));
    EXPECT_EQ(copy.locations[2].invariant, source.locations[2].invariant) << "the same invariant";
    EXPECT_FALSE(copy.locations[2].invariant.empty());
    // Shows that the source does have a rate; the next check would mean nothing without it.
    EXPECT_FALSE(source.locations[0].exp_rate.empty());
    EXPECT_TRUE(copy.locations[0].exp_rate.empty()) << "rates are not copied";

    ASSERT_EQ(copy.edges.size(), 3u);
    const VRIX::edge_t& bare = copy.edges[0];
    EXPECT_TRUE(bare.sync.empty());
    // An edge without a guard reads as the constant 1, and not as an empty expression as a missing
    // synchronisation does.
    EXPECT_EQ(bare.guard.str(), "1");
    // The ends must point into the copy's own locations. Pointers kept from the source would tie
    // the new edges to the old template.
    EXPECT_EQ(bare.source_location, &copy.locations[0]);
    EXPECT_EQ(bare.target_location, &copy.locations[1]);

    const VRIX::edge_t& guarded = copy.edges[1];
    EXPECT_EQ(guarded.guard.str(), "x > 0");
    symbol_t x;
    ASSERT_TRUE(copy.frame.resolve("x", x));
    // The clock x is local to the template, so the copy has an x of its own. A guard still bound
    // to the source's x would print the same text but test another clock.
    EXPECT_EQ(guarded.guard.sub(0).get_symbol(), x);

    const VRIX::edge_t& selecting = copy.edges[2];
    ASSERT_EQ(selecting.select.get_size(), 2u);
    EXPECT_EQ(selecting.select[0].get_name(), "i");
    EXPECT_EQ(selecting.select[1].get_name(), "j");
    EXPECT_NE(selecting.select[0], source.edges[2].select[0]) << "the new edge has select symbols of its own";
    EXPECT_EQ(selecting.guard.str(), "i < j");
    // The guard has to follow the new select symbols; those of the source edge are not bound on
    // this one.
    EXPECT_EQ(selecting.guard.sub(0).get_symbol(), selecting.select[0]);
    EXPECT_EQ(selecting.guard.sub(1).get_symbol(), selecting.select[1]);

    ASSERT_EQ(copy.functions.size(), 1u);
    EXPECT_EQ(copy.functions.front().uid.get_name(), "f");
    // The function is declared anew in the copy, so the call in the update has to be resolved
    // again, as checked next.
    EXPECT_NE(copy.functions.front().uid, source.functions.front().uid);
    EXPECT_EQ(selecting.assign.sub(1).get_symbol(), copy.functions.front().uid)
        << "the update calls the copy's own function";
}

TEST(TemplateCopies, GetMappingReadsLeadingIntegers)
{
    Composition m(setModel("Q = R(); system Q, P;"));
    observer::Translator& t = *m.composer;
    // Names are looked up in the current frame, so the parameters of P have to be pushed for id to
    // be found. The frame is popped again at the end to restore the builder.
    t.push_frame(m.templ("P").parameters);
    struct Case {
        const char* text;
        std::string expected;
    };
    // Reading stops at the first character that does not belong to the number, so 12x gives 12,
    // and leading blanks are skipped. A text that does not start with a number fails, and so does
    // 99999999999, which is beyond the 32-bit range.
    const std::vector<Case> cases = {
        {" 7", "7"},
        {"12x", "12"},
        {"-3", "-3"},
        {"x", "Error in Translator::getMapping()."},
        {"99999999999", "Error in Translator::getMapping()."},
    };
    for (const auto& c : cases) {
        std::string got;
        const std::string error = thrown([&] {
            const auto mapping = t.getMapping({{"id", c.text}});
            got = mapping.begin()->second.str();
        });
        // Compares the error text if the call threw and the value otherwise, so one column of the
        // table serves both outcomes.
        EXPECT_EQ(error.empty() ? got : error, c.expected) << '"' << c.text << '"';
    }
    // The same parameter given twice makes one entry, and the later value does not overwrite the
    // earlier one.
    const auto first = t.getMapping({{"id", "1"}, {"id", "2"}});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.begin()->second.str(), "1") << "the first value stays";
    // An unknown parameter fails in the lookup of its name, with another message than a value that
    // cannot be read.
    EXPECT_EQ(thrown([&] { t.getMapping({{"nope", "1"}}); }), "Unresolved symbol");
    t.pop_frame();
}

TEST(TemplateCopies, ProcessSetsBecomeExplicitProcesses)
{
    Composition m(setModel("Q = R(); system Q, P;"));
    m.composer->expandProcessSets();
    EXPECT_TRUE(m.doc.errors.empty()) << m.doc.errors.front().message;
    // P is replaced by one process per value of id, named by appending the value to P, and Q keeps
    // its place.
    EXPECT_EQ(m.processNames(), (std::vector<std::string>{"Q", "P0", "P1"}));
    EXPECT_EQ(argumentsOf(m.process("P0")), "0");
    EXPECT_EQ(argumentsOf(m.process("P1")), "1");
    // The members still share the template P and differ only in their arguments; expansion makes
    // no template copies.
    EXPECT_EQ(m.process("P1").templ, &m.templ("P"));
    const auto& lines = m.templ("Chart").instance_lines;
    // The line P(1) is renamed to the process that now stands for that member, so that it can be
    // found by name.
    EXPECT_EQ(lines[0].uid.get_name(), "P1");
    EXPECT_EQ(lines[1].uid.get_name(), "Q") << "a line without arguments keeps its name";
}

TEST(TemplateCopies, ASystemWithoutProcessSetsIsLeftAlone)
{
    Composition m(setModel("Q = R(); P1 = P(1); system Q, P1;", "P1"));
    // Counted beforehand, so that an instance added without need is noticed even when the process
    // list looks right.
    const size_t instances = m.doc.instances.size();
    m.composer->expandProcessSets();
    EXPECT_EQ(m.processNames(), (std::vector<std::string>{"Q", "P1"}));
    EXPECT_EQ(m.doc.instances.size(), instances);
    EXPECT_EQ(m.templ("Chart").instance_lines[0].uid.get_name(), "P1");
}

/*
 * Checks the records a document keeps: templates with their locations and edges, instances and
 * processes, variables, functions, priorities, interned strings, messages and positions. Most
 * tests add elements and then look at the returned reference, the containing list and the frame
 * together, since a name lives in the frame while its record lives in a list, and the symbol's
 * data links the two. Duplicates get special care: the error is reported, yet the element stays.
 * Later steps in a test often rely on the numbers and indexes left by earlier ones.
 */
#include "model/document/document.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/document/expression_fixture.h"
#include "model/document/statement.h"

using namespace VRIX;
using namespace fixture;

namespace {

type_t prim(kind_t k) { return type_t::create_primitive(k); }

// Returns the message as a string, so one comparison shows both that a TypeException came and what
// it said. Other exception types pass through and fail the test.
std::string type_error_text(const std::function<void()>& f)
{
    try {
        f();
    } catch (const TypeException& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

TEST(Document, NewDocument)
{
    Document d;
    EXPECT_TRUE(d.templates.empty());
    EXPECT_TRUE(d.processes.empty());
    EXPECT_TRUE(d.has_no_queries());
    EXPECT_FALSE(d.has_priorities);
    EXPECT_EQ(d.sync_kind, 0);
    EXPECT_TRUE(d.supports_symbolic && d.supports_stochastic && d.supports_concrete);
    EXPECT_FALSE(d.globals.frame.is_null());
    EXPECT_FALSE(d.globals.frame.has_parent());
    EXPECT_THROW(d.last_library(), std::runtime_error);
    // The check above covers the exception's type and this one its text. If nothing were thrown,
    // this block would pass silently, so both are needed.
    try {
        d.last_library();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "$No_library_loaded");
    }
}

TEST(Document, TemplateElementsAreNumbered)
{
    Document d;
    frame_t params = frame_t::create();
    params.add_symbol("id", prim(INT), {});
    template_t& t = d.add_template("P", params, position_t(0, 1));
    // A template is its own instance: templ points back to it, and unbound counts its parameters.
    EXPECT_EQ(t.templ, &t);
    EXPECT_EQ(t.unbound, 1u);
    EXPECT_EQ(t.frame.get_parent(), d.globals.frame);
    EXPECT_EQ(t.frame.get_index_of("id"), 0u);
    EXPECT_EQ(t.uid.get_type().get_kind(), INSTANCE);
    // The symbol hands back an untyped pointer, so it must be compared with the instance_t part of
    // the template. Without the cast, the address could differ if that base is not at the start of
    // template_t.
    EXPECT_EQ(t.uid.get_data(), static_cast<instance_t*>(&t));

    location_t& a = t.add_location("A", {}, {}, position_t(2, 3));
    location_t& b = t.add_location("B", num(1), {}, position_t(4, 5));
    branchpoint_t& bp = t.add_branchpoint("bp", {});
    EXPECT_EQ(a.nr, 0);
    EXPECT_EQ(b.nr, 1);
    // Locations and branchpoints are counted apart, so the first branchpoint is 0 after two
    // locations.
    EXPECT_EQ(bp.nr, 0);
    EXPECT_EQ(a.uid.get_type().get_kind(), LOCATION);
    EXPECT_EQ(bp.uid.get_type().get_kind(), BRANCHPOINT);

    std::string action = "go";
    edge_t& e0 = t.add_edge(a.uid, bp.uid, true, std::move(action));
    edge_t& e1 = t.add_edge(bp.uid, b.uid, false, "");
    EXPECT_EQ(e0.nr, 0);
    EXPECT_EQ(e1.nr, 1);
    EXPECT_EQ(e0.source_location, &a);
    EXPECT_EQ(e0.target_branchpoint, &bp);
    // An edge end is either a location or a branchpoint, and the pointer for the other kind is
    // null. Code following an edge has to test which one is set.
    EXPECT_EQ(e0.target_location, nullptr);
    EXPECT_EQ(e1.source_location, nullptr);
    EXPECT_EQ(e1.source_branchpoint, &bp);
    EXPECT_EQ(e1.target_location, &b);
    EXPECT_EQ(e0.action, "go");
    EXPECT_TRUE(e0.controllable);

    // A duplicate raises the error and keeps the element.
    EXPECT_EQ(type_error_text([&] { t.add_location("A", {}, {}, {}); }), "$Duplicate_definition_of A");
    EXPECT_EQ(t.locations.size(), 3u);
    EXPECT_EQ(t.locations.back().nr, 2);
    // The frame holds id, A, B, bp at 0 to 3, so the second A lands at 4. Lookup by name now gives
    // the newer entry, not the first.
    EXPECT_EQ(t.frame.get_index_of("A"), 4u);
    // Locations and branchpoints share the template's frame, so a branchpoint clashes with a
    // location of the same name.
    EXPECT_EQ(type_error_text([&] { t.add_branchpoint("B", {}); }), "$Duplicate_definition_of B");
    EXPECT_EQ(t.branchpoints.size(), 2u);
    // Earlier records keep their addresses.
    EXPECT_EQ(&t.locations.front(), &a);
}

TEST(Document, InstancesAndProcesses)
{
    Document d;
    frame_t tparams = frame_t::create();
    symbol_t p1 = tparams.add_symbol("p1", prim(INT), {});
    symbol_t p2 = tparams.add_symbol("p2", prim(INT), {});
    template_t& t = d.add_template("T", tparams, {});

    // I1(q) = T(q, 5): binds p1 to q and p2 to 5, leaves q unbound.
    frame_t i1params = frame_t::create();
    symbol_t q = i1params.add_symbol("q", prim(INT), {});
    instance_t& i1 = d.add_instance("I1", t, i1params, {expression_t::create_identifier(q), num(5)}, {});
    EXPECT_EQ(i1.unbound, 1u);
    EXPECT_EQ(i1.arguments, 2u);
    EXPECT_EQ(i1.templ, &t);
    // The instance's own parameters come first, then those of its base: q, p1, p2. unbound
    // therefore tells how many at the front are still open, while arguments counts the values
    // passed, here 2.
    ASSERT_EQ(i1.parameters.get_size(), 3u);
    EXPECT_EQ(i1.parameters[0], q);
    EXPECT_EQ(i1.parameters[1], p1);
    EXPECT_EQ(i1.parameters[2], p2);
    EXPECT_EQ(i1.mapping.at(p1).get_symbol(), q);
    EXPECT_EQ(i1.mapping.at(p2).get_int_value(), 5);

    // I2 = I1(7): the base's first parameter q is bound, p1/p2 mapping kept.
    instance_t& i2 = d.add_instance("I2", i1, frame_t::create(), {num(7)}, {});
    EXPECT_EQ(i2.unbound, 0u);
    // Binding q does not shorten the list. It stays q, p1, p2, and unbound alone drops to 0.
    ASSERT_EQ(i2.parameters.get_size(), 3u);
    EXPECT_EQ(i2.parameters[0], q);
    EXPECT_EQ(i2.mapping.at(q).get_int_value(), 7);
    EXPECT_EQ(i2.mapping.at(p2).get_int_value(), 5);
    EXPECT_EQ(i2.templ, &t);

    // Overwrite: I3 = I1 re-bound through a base whose first parameter is p1.
    instance_t& i3 = d.add_instance("I3", t, frame_t::create(), {num(9)}, {});
    EXPECT_EQ(i3.mapping.at(p1).get_int_value(), 9);
    EXPECT_EQ(i3.mapping.count(p2), 0u);

    // I4 = I1(7, 8): arguments bind I1's parameters in order (q, p1, p2), so
    // 8 overwrites the binding p1 = q that I1 made; p2 = 5 stays.
    instance_t& i4 = d.add_instance("I4", i1, frame_t::create(), {num(7), num(8)}, {});
    EXPECT_EQ(i4.mapping.at(q).get_int_value(), 7);
    EXPECT_EQ(i4.mapping.at(p1).get_kind(), CONSTANT);
    EXPECT_EQ(i4.mapping.at(p1).get_int_value(), 8);
    EXPECT_EQ(i4.mapping.at(p2).get_int_value(), 5);
    // I4 works on its own copy of the mapping; rebinding p1 there leaves I1's p1 = q as it was.
    EXPECT_EQ(i1.mapping.at(p1).get_symbol(), q);

    // The unbound count picks the type: i2 has 0 and becomes a PROCESS, i1 has 1 and becomes a
    // PROCESS_SET. A process is a separate record with a new symbol of the same name, whose data
    // points at the process and not at the instance.
    d.add_process(i2, position_t(1, 2));
    d.add_process(i1, position_t(3, 4));
    ASSERT_EQ(d.processes.size(), 2u);
    const instance_t& full = d.processes.front();
    const instance_t& partial = d.processes.back();
    EXPECT_EQ(full.uid.get_type().get_kind(), PROCESS);
    EXPECT_EQ(partial.uid.get_type().get_kind(), PROCESS_SET);
    EXPECT_EQ(full.uid.get_name(), "I2");
    EXPECT_EQ(full.uid.get_data(), &full);
    EXPECT_NE(full.uid, i2.uid);
    EXPECT_EQ(partial.uid.get_type().size(), i1.uid.get_type().size());

    // Removing a process takes its symbol and its record out.
    symbol_t gone = full.uid;
    d.remove_process(gone);
    EXPECT_EQ(d.processes.size(), 1u);
    EXPECT_FALSE(d.globals.frame.get_index_of_symbol(gone));
    // A symbol that names no process only leaves the frame.
    d.remove_process(i3.uid);
    EXPECT_EQ(d.processes.size(), 1u);
    // The symbol of i3 has left the frame, but its record stays among the four instances.
    EXPECT_EQ(d.instances.size(), 4u);
}

TEST(Document, VariablesAndDuplicates)
{
    Document d;
    variable_t& x = d.add_variable(d.globals, prim(INT), "x", num(1), {});
    EXPECT_EQ(x.uid.get_data(), &x);
    EXPECT_EQ(x.init.get_int_value(), 1);
    EXPECT_EQ(type_error_text([&] { d.add_variable(d.globals, prim(INT), "x", num(2), {}); }),
              "$Duplicate_definition_of x");
    ASSERT_EQ(d.globals.variables.size(), 2u);
    // The error comes before the initialiser is stored, so the second x keeps its record and frame
    // entry but not the value 2.
    EXPECT_TRUE(d.globals.variables.back().init.empty());
    EXPECT_EQ(d.globals.frame.get_size(), 2u);

    function_t* f = nullptr;
    EXPECT_TRUE(d.globals.add_function(type_t::create_function(prim(VOID_TYPE), {}, {}), "f", {}, f));
    function_t* f2 = nullptr;
    // Unlike add_variable, a duplicate function is reported by a false return, not an exception.
    // The record is still made, and the name now resolves to the newer function.
    EXPECT_FALSE(d.globals.add_function(type_t::create_function(prim(VOID_TYPE), {}, {}), "f", {}, f2));
    EXPECT_NE(f, f2);
    symbol_t out;
    ASSERT_TRUE(d.globals.frame.resolve("f", out));
    EXPECT_EQ(out, f2->uid);
    frame_t body = frame_t::create_sub(d.globals.frame);
    variable_t& local = d.add_function_variable(*f, body, prim(INT), "x", {}, {});
    EXPECT_EQ(f->variables.size(), 1u);
    EXPECT_EQ(body.get_index_of("x"), 0u); // a name of the parent is not a duplicate
    (void)local;

    // A name declared only in a parent frame is new in a template.
    template_t& t = d.add_template("T", frame_t::create(), {});
    function_t* tf = nullptr;
    // Duplicates are looked for in the template's own frame, so the global x does not count,
    // though a lookup through the parents would find it.
    EXPECT_TRUE(t.add_function(type_t::create_function(prim(VOID_TYPE), {}, {}), "x", {}, tf));

    d.globals.add_progress({}, num(3));
    EXPECT_TRUE(d.globals.progress.back().guard.empty());
}

TEST(Document, PrioritiesAndStrings)
{
    Document d;
    d.set_proc_priority("P", 0);
    // Setting priority 0 stores an entry but does not switch has_priorities on; the 2 given to Q
    // does.
    EXPECT_FALSE(d.has_priorities);
    EXPECT_EQ(d.proc_priorities.count("P"), 1u);
    EXPECT_EQ(d.get_proc_priority("unknown"), 0);
    // Asking for an unknown name gives 0 and must not add an entry to the map as a side effect.
    EXPECT_EQ(d.proc_priorities.count("unknown"), 0u);
    d.set_proc_priority("Q", 2);
    EXPECT_TRUE(d.has_priorities);
    EXPECT_EQ(d.get_proc_priority("Q"), 2);

    Document e;
    e.begin_chan_priority({});
    // Beginning a channel order is enough to set the flag, even when it starts with the default.
    EXPECT_TRUE(e.has_priorities);

    string_ref_t a = d.intern_string("a");
    string_ref_t b = d.intern_string("b");
    string_ref_t a2 = d.intern_string("a");
    EXPECT_EQ(a.index, 0u);
    EXPECT_EQ(b.index, 1u);
    EXPECT_TRUE(a == a2);
    EXPECT_EQ(d.strings->size(), 2u);
}

// Interning gives each text the index of its first entry, in the order the
// texts first came, whether they came through intern_string or were put in
// the table directly.
TEST(Document, InternedStringsKeepTheirFirstIndex)
{
    Document d;
    std::vector<std::string> oracle;
    // A plain linear search as the model to compare with. It appends unseen texts to oracle, so it
    // must run exactly once for each text interned, or the two tables drift apart.
    const auto expected = [&](const std::string& text) {
        const auto it = std::find(oracle.begin(), oracle.end(), text);
        if (it != oracle.end())
            return static_cast<uint64_t>(it - oracle.begin());
        oracle.push_back(text);
        return static_cast<uint64_t>(oracle.size() - 1);
    };
    for (int i = 0; i < 3000; ++i) {
        // Mixes new and repeated texts: i = 0 and i = 1201 both give "0", and i = 3, 10, 17 and so
        // on give the empty string.
        const std::string text = i % 7 == 3 ? "" : std::to_string((i * 7919) % 1201);
        if (i % 500 == 250) {
            // A text put in directly, twice: the first entry is the one found.
            d.strings->push_back("direct" + text);
            d.strings->push_back("direct" + text);
            // The oracle copies both direct entries so that later indexes still agree. The first
            // of the two is at size - 2, which holds because the six texts made here all differ.
            oracle.push_back("direct" + text);
            oracle.push_back("direct" + text);
            EXPECT_EQ(d.intern_string("direct" + text).index, oracle.size() - 2);
        }
        const string_ref_t ref = d.intern_string(text);
        // Stops at the first mismatch, since every later index would be off as well.
        ASSERT_EQ(ref.index, expected(text)) << text;
        EXPECT_EQ(ref.text(), text);
        EXPECT_EQ(ref.table, d.strings);
    }
    // Equal tables also show that repeated texts added no extra entries.
    EXPECT_EQ(*d.strings, oracle);

    // A table put in place of the old one is searched afresh.
    d.strings = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"x", "1"});
    // "0" had index 0 in the old table and is absent from the new one, so it must be appended as
    // 2. An index remembered from before the swap would point at "x".
    EXPECT_EQ(d.intern_string("1").index, 1u);
    EXPECT_EQ(d.intern_string("0").index, 2u);
    EXPECT_EQ(d.strings->size(), 3u);
}

TEST(Document, ErrorsAndWarnings)
{
    Document d;
    try {
        d.add_error({0, 1}, "$Oops");
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "No positions have been added");
    }
    // Without a position the error cannot be placed, so the call throws and nothing is recorded.
    EXPECT_TRUE(d.errors.empty());
    d.add_position(0, 0, 1, std::make_shared<std::string>("/nta/declaration"));
    d.add_position(8, 0, 2, std::make_shared<std::string>("/nta/declaration"));
    d.add_error({9, 11}, "$Oops");
    d.add_error({9, 11}, "$Oops");
    d.add_warning({1, 2}, "$Hm", "(typechecking)");
    ASSERT_EQ(d.errors.size(), 2u);
    EXPECT_EQ(d.errors[1].str(), "$Oops in /nta/declaration at line 2 column 1 to line 2 column 3");
    ASSERT_EQ(d.warnings.size(), 1u);
    EXPECT_EQ(d.warnings[0].context, "(typechecking)");
    EXPECT_EQ(d.find_position(9).line, 2u);
}

TEST(Document, DynamicTemplates)
{
    Document d;
    template_t& a = d.add_dynamic_template("A", frame_t::create(), {});
    EXPECT_TRUE(a.dynamic);
    EXPECT_FALSE(a.is_defined);
    EXPECT_EQ(a.dynamic_index, 0);
    // Asked once before B exists, so a list built here and never refreshed would miss B below.
    EXPECT_EQ(d.get_dynamic_templates().size(), 1u);
    template_t& b = d.add_dynamic_template("B", frame_t::create(), {});
    EXPECT_EQ(b.dynamic_index, 1);
    auto& table = d.get_dynamic_templates();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[1], &b);
    // The general lookup finds dynamic templates too, and an unknown name gives a null pointer.
    EXPECT_EQ(d.find_template("B"), &b);
    EXPECT_EQ(d.find_dynamic_template("A"), &a);
    EXPECT_EQ(d.find_template("C"), nullptr);
}

TEST(Document, InvariantCharts)
{
    Document d;
    EXPECT_TRUE(d.add_template("C", frame_t::create(), {}, false, "existential", "invariant").is_invariant());
    // The mode must match "invariant" exactly, so a capital letter or a trailing blank fails. F
    // has the right mode but is no chart, as its true flag shows, and its symbol is a plain
    // INSTANCE instead of an LSC_INSTANCE.
    EXPECT_FALSE(d.add_template("D", frame_t::create(), {}, false, "", "Invariant").is_invariant());
    EXPECT_FALSE(d.add_template("E", frame_t::create(), {}, false, "", "invariant ").is_invariant());
    EXPECT_FALSE(d.add_template("F", frame_t::create(), {}, true, "", "invariant").is_invariant());
    EXPECT_EQ(d.templates.back().uid.get_type().get_kind(), INSTANCE);
    EXPECT_EQ(d.templates.front().uid.get_type().get_kind(), LSC_INSTANCE);
}

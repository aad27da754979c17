// The registry's passed-list and passed/waiting-list factories: which list
// the options and the System of the last set-up call for, and the lists a
// checker's rebuild registers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "base/exceptions.h"
#include "engine/checker_fixture.h"
#include "engine/engine_state.h"
#include "storage/list_tables.h"
#include "storage/bit_state_list.h"
#include "storage/sweep_line_list.h"
#include "storage/passed_list.h"
#include "storage/passed_waiting_list.h"
#include "storage/sorting_filter.h"
#include "system/system.h"
#include "system/trivial_expressions.h"

namespace {

// Restores the process-wide state a test changes.
struct CurrentState {
    // The options are saved by value but the System only by pointer, so changes made inside the
    // System are not undone here. A test declares this guard first: it copies the state before
    // anything changes, and puts it back after the objects declared later are gone.
    VerificationOptions options = engine::currentOptions;
    System* system = engine::currentSystem;
    ~CurrentState()
    {
        engine::currentOptions = options;
        engine::currentSystem = system;
    }
};

// Runs f and returns the message of the std::exception it throws. The result is empty when f
// returns normally, so comparing it with a non-empty message also fails if nothing was thrown.
template <class F>
std::string failure(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The kind of waiting order a list was given, read off its class name.
std::string orderKind(PassedWaitingList& list)
{
    // The answer "none" covers both a list outside this class family and a list whose order is
    // null.
    auto* css = dynamic_cast<CSSPassedWaitingList*>(&list);
    if (css == nullptr || css->waitingOrder() == nullptr)
        return "none";
    // The text of a type name is up to the implementation and may carry extra characters, so the
    // loop searches for the class name inside it.
    const std::string name = typeid(*css->waitingOrder()).name();
    for (const char* kind : {"QueueOrder", "StackOrder", "PriorityOrder"})
        if (name.find(kind) != std::string::npos)
            return kind;
    // An order of another kind comes back under its raw type name, which then shows up in the
    // failed expectation.
    return name;
}

TEST(ListTables, PassedListByRepresentation)
{
    CurrentState keep;
    const std::pair<int32_t, const std::type_info*> table[] = {
        {0, &typeid(CSSPassedList)},
        {1, &typeid(CSSPassedList)},
        {2, &typeid(BitStatePassedList)},
        {3, &typeid(CHPassedList)},
    };
    for (const auto& [representation, type] : table) {
        SCOPED_TRACE(representation);
        engine::currentOptions.representation = representation;
        std::unique_ptr<pipeline::Connectable> list(storage::newPassedList(nullptr));
        ASSERT_NE(list, nullptr);
        // Comparing type_index values asks for exactly this class, where a dynamic_cast would also
        // accept a class derived from it.
        EXPECT_EQ(std::type_index(typeid(*list)), std::type_index(*type));
    }
    // These are the values just outside the table's 0 to 3. Both factories must refuse them, and
    // the delete frees the list should one be made after all.
    for (int32_t representation : {-1, 4}) {
        engine::currentOptions.representation = representation;
        EXPECT_EQ(failure([] { delete storage::newPassedList(nullptr); }), "Representation not supported");
        EXPECT_EQ(failure([] { delete storage::newPassedWaitingList(nullptr); }), "Representation not supported");
    }
}

TEST(ListTables, PassedWaitingListByRepresentationAndOrder)
{
    CurrentState keep;
    // Without a System there are no progress measures, so the representation alone picks the list
    // class.
    engine::currentSystem = nullptr;
    // Six search orders share three kinds of waiting order: 1, 2 and 4 all give a stack, 3 and 5 a
    // priority order.
    const std::pair<uint8_t, const char*> orders[] = {
        {0, "QueueOrder"},    {1, "StackOrder"}, {2, "StackOrder"},
        {3, "PriorityOrder"}, {4, "StackOrder"}, {5, "PriorityOrder"},
    };
    // Representation 2 is left to the next test, which expects the bit-state list for it.
    const std::pair<int32_t, const std::type_info*> lists[] = {
        {0, &typeid(CSSPassedWaitingList)}, {1, &typeid(CSSPassedWaitingList)}, {3, &typeid(CHPassedWaitingList)}};
    for (const auto& [representation, type] : lists)
        for (const auto& [order, kind] : orders) {
            SCOPED_TRACE(std::to_string(representation) + " " + std::to_string(order));
            engine::currentOptions.representation = representation;
            engine::currentOptions.searchOrder = order;
            std::unique_ptr<pipeline::Connectable> made(storage::newPassedWaitingList(nullptr));
            auto* list = dynamic_cast<PassedWaitingList*>(made.get());
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(std::type_index(typeid(*list)), std::type_index(*type));
            EXPECT_EQ(orderKind(*list), kind);
        }

    // Order 6 has no waiting order; the passed list does not need one.
    engine::currentOptions.representation = 1;
    engine::currentOptions.searchOrder = 6;
    EXPECT_EQ(failure([] { delete storage::newPassedWaitingList(nullptr); }), "Order not supported");
    std::unique_ptr<pipeline::Connectable> passed(storage::newPassedList(nullptr));
    EXPECT_NE(passed, nullptr);
}

TEST(ListTables, ProgressMeasuresChooseTheSweepLineLists)
{
    CurrentState keep;
    engine_test::LoadedChecker m("checker.xml");
    // The factory reads this same object through engine::currentSystem, so a measure added or
    // cleared below counts from the next make() on.
    System& sys = *m.checker->getSystem();
    engine::currentSystem = &sys;
    engine::currentOptions.searchOrder = 0;
    // Each call builds a new list. The temporary pointer lives to the end of the full expression,
    // so the cast result may be compared there but not kept.
    const auto make = [] { return std::unique_ptr<pipeline::Connectable>(storage::newPassedWaitingList(nullptr)); };

    engine::currentOptions.representation = 2;
    EXPECT_NE(dynamic_cast<CSSBitStateHashingPassedWaitingList*>(make().get()), nullptr);

    // Progress measures call for the sweep-line lists, except under bit-state
    // hashing, which has no sweep-line form.
    ASSERT_FALSE(engine::disableSweepLine);
    sys.progressMeasures.push_back({nullptr, std::make_shared<Constant>(0)});
    EXPECT_NE(dynamic_cast<CSSBitStateHashingPassedWaitingList*>(make().get()), nullptr);
    engine::currentOptions.representation = 1;
    EXPECT_NE(dynamic_cast<CSSSweepLinePassedWaitingList*>(make().get()), nullptr);
    engine::currentOptions.representation = 3;
    EXPECT_NE(dynamic_cast<CHSweepLinePassedWaitingList*>(make().get()), nullptr);
    sys.progressMeasures.clear();
    EXPECT_NE(dynamic_cast<CHPassedWaitingList*>(make().get()), nullptr);
}

TEST(ListTables, RebuildRegistersTheStorageStages)
{
    CurrentState keep;
    VerificationOptions random;
    random.searchOrder = 2;
    engine_test::LoadedChecker m("checker.xml", random);
    ModelChecker& c = *m.checker;
    // The factories must be in place before the rebuild, which registers the stages that create()
    // then finds by name.
    c.setStorageFactories(storage::storageFactories());
    c.rebuildRegistry(2);
    // This reference is used again after the second rebuild, so the rebuild has to refill the same
    // registry.
    ComponentRegistry& r = c.getComponents();
    std::unique_ptr<pipeline::Connectable> passed(r.create("passed-list"));
    std::unique_ptr<pipeline::Connectable> list(r.create("passed-waiting-list"));
    std::unique_ptr<pipeline::Connectable> sorting(r.create("sorting-filter"));
    EXPECT_NE(dynamic_cast<CSSPassedList*>(passed.get()), nullptr);
    ASSERT_NE(dynamic_cast<CSSPassedWaitingList*>(list.get()), nullptr);
    EXPECT_EQ(orderKind(*dynamic_cast<PassedWaitingList*>(list.get())), "StackOrder");
    EXPECT_NE(dynamic_cast<RandomSortingFilter*>(sorting.get()), nullptr);

    VerificationOptions cost = c.getOptions();
    // Orders 2 and 4 both give a StackOrder, as the table above shows; the sorting filter is what
    // tells them apart. The new options reach the registry through setOptions followed by another
    // rebuild.
    cost.searchOrder = 4;
    c.setOptions(cost);
    c.rebuildRegistry(2);
    std::unique_ptr<pipeline::Connectable> costSorting(r.create("sorting-filter"));
    EXPECT_NE(dynamic_cast<CostSortingFilter*>(costSorting.get()), nullptr);
}

} // namespace

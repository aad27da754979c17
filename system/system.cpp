/*
 * Builds and keeps consistent the tables of a compiled model, and answers lookups in them. A
 * factory picks the variable's place in a state from a counter, registers it to get an id, then
 * enters it in the role lists and one id set that fit its kind. Erasing and reset run the other
 * way: entries leave their table and forget withdraws the same variables from the lists and sets.
 * Ids and process indexes are positions, static entries first, so static entries have to be
 * registered before the first dynamic one.
 */
#include "system/system.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <ostream>
#include <stdexcept>
#include <tuple>

#include "model/document/node_slabs.h"
#include "system/evaluation_context.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/trivial_expressions.h"

namespace {

// The number is 64 bits wide because callers add the element offset to a 32-bit first element:
// first -2 and offset 3 give "name[1]".
std::string elementName(const std::string& name, int64_t element)
{
    return name + "[" + std::to_string(element) + "]";
}

// The set without the ids first .. last - 1.
IntervalSet without(const IntervalSet& set, int64_t first, int64_t last)
{
    // Intersects with the complement of the range: first 5 and last 8 keep INT32_MIN..4 and
    // 8..INT32_MAX. The bounds are 64-bit so that last may be INT32_MAX + 1, as reset passes it;
    // the upper interval is then left out and no cast overflows.
    IntervalSet keep;
    if (first > INT32_MIN) keep.insert(INT32_MIN, static_cast<int32_t>(first - 1));
    if (last <= INT32_MAX) keep.insert(static_cast<int32_t>(last), INT32_MAX);
    return set.intersection(keep);
}

// Removes from list every pointer of the sorted vector gone.
template <typename T>
void dropPointers(std::vector<T*>& list, const std::vector<const Variable*>& gone)
{
    // The binary search needs gone in ascending pointer order. Addresses are only compared here,
    // the variables themselves are not read.
    std::erase_if(list, [&](T* v) { return std::binary_search(gone.begin(), gone.end(), v); });
}

} // namespace

System::~System()
{
    // A destruction function that fails cannot be reported from here.
    try {
        // An exception that left a destructor would end the program, so it is swallowed and the
        // pool below is still emptied. For a System that was not constructed this call does
        // nothing.
        destruct();
    } catch (...) {
    }
    // The pool holds plain pointers, so its states must be deleted explicitly, here while the
    // System's members still exist.
    clearStatePool();
}

void System::accept(ModelVisitor& visitor)
{
    for (const auto& p : processes) p->accept(visitor);
    visitor.visitSystem(this);
}

// ---- Ids ------------------------------------------------------------------

int32_t System::registerVariable(std::shared_ptr<Variable> variable, bool dynamic)
{
    if (!dynamic) return registerStaticVariable(std::move(variable));
    // With 10 static and 2 dynamic entries the next dynamic id is 12. A static entry added now
    // would receive id 10, which the first dynamic entry already carries, and would shift the
    // position of every dynamic entry.
    const auto id = static_cast<int32_t>(variables.size() + dynamicVariables.size());
    variable->setId(id);
    variable->setDynamic(true);
    dynamicVariables.push_back(std::move(variable));
    return id;
}

int32_t System::registerStaticVariable(std::shared_ptr<Variable> variable)
{
    const auto id = static_cast<int32_t>(variables.size());
    variable->setId(id);
    variables.push_back(std::move(variable));
    return id;
}

void System::addStateIds(int32_t first, int32_t last) { stateVariableIds.insert(first, last); }

// ---- Factories --------------------------------------------------------------

std::shared_ptr<ConstantVariable> System::addConstant(int32_t value, bool dynamic)
{
    auto v = std::make_shared<ConstantVariable>(value, dynamic);
    registerVariable(v, dynamic);
    return v;
}

std::shared_ptr<ConstantFPVariable> System::addConstantDouble(double value, bool dynamic)
{
    auto v = std::make_shared<ConstantFPVariable>(value);
    registerVariable(v, dynamic);
    return v;
}

std::shared_ptr<StateVariable> System::addIntVariable(std::string name, int32_t min, int32_t max, int32_t initial,
                                                      bool dynamic)
{
    // The slot is read before its counter grows: with intCount 6 and dynamicIntCount 2 a dynamic
    // integer gets slot 8. Dynamic slots are placed behind intCount as it is now, so a later
    // static integer or bit array would run into them.
    const uint64_t index = dynamic ? intCount + dynamicIntCount++ : intCount++;
    auto v = std::make_shared<StateVariable>(initial, min, max, std::move(name), index);
    const int32_t id = registerVariable(v, dynamic);
    addStateIds(id, id);
    (dynamic ? dynamicIntVariables : intVariables).push_back(v.get());
    (dynamic ? dynamicStateVariables : stateVariables).push_back(v.get());
    return v;
}

template <typename Bit>
std::vector<std::shared_ptr<Bit>> System::addBits(const std::string& name, int32_t firstElement,
                                                  const std::vector<bool>& initialBits, uint64_t& slots,
                                                  std::vector<Variable*>& roleList)
{
    std::vector<std::shared_ptr<Bit>> result;
    result.reserve(initialBits.size());
    for (size_t k = 0; k < initialBits.size(); ++k) {
        // Opens a new slot at elements 0, 32, 64 and so on, which makes slots - 1 the current
        // slot. With slots at 5, an array of 40 bits puts elements 0..31 in slot 5 and 32..39 in
        // bits 0..7 of slot 6, leaving slots at 7. An empty array takes no slot.
        if (k % 32 == 0) ++slots;
        auto v = std::make_shared<Bit>(elementName(name, int64_t{firstElement} + k), static_cast<int32_t>(k % 32),
                                       initialBits[k], slots - 1);
        registerStaticVariable(v);
        roleList.push_back(v.get());
        stateVariables.push_back(v.get());
        result.push_back(std::move(v));
    }
    // The loop registers nothing but these elements, so their ids are consecutive and one interval
    // covers them.
    if (!result.empty()) addStateIds(result.front()->getId(), result.back()->getId());
    return result;
}

std::vector<std::shared_ptr<StateBitVariable>> System::addBitVariable(const std::string& name, int32_t firstElement,
                                                                      const std::vector<bool>& initialBits)
{
    // Counting in intCount, the counter of the plain integers, keeps the bit slots and the integer
    // slots of the one array apart.
    return addBits<StateBitVariable>(name, firstElement, initialBits, intCount, intVariables);
}

std::shared_ptr<StateMetaVariable> System::addMetaVariable(std::string name, int32_t min, int32_t max,
                                                           int32_t initial)
{
    auto v = std::make_shared<StateMetaVariable>(initial, min, max, std::move(name), metaCount++);
    const int32_t id = registerStaticVariable(v);
    addStateIds(id, id);
    metaVariables.push_back(v.get());
    stateVariables.push_back(v.get());
    return v;
}

std::vector<std::shared_ptr<StateMetaBitVariable>> System::addMetaBitVariable(const std::string& name,
                                                                              int32_t firstElement,
                                                                              const std::vector<bool>& initialBits)
{
    return addBits<StateMetaBitVariable>(name, firstElement, initialBits, metaCount, metaVariables);
}

std::shared_ptr<FPVariable> System::addDoubleVariable(std::string name, double initial, bool dynamic)
{
    const uint64_t index = dynamic ? doubleCount + dynamicDoubleCount++ : doubleCount++;
    auto v = std::make_shared<FPVariable>(initial, std::move(name), index);
    const int32_t id = registerVariable(v, dynamic);
    addStateIds(id, id);
    (dynamic ? dynamicDoubleVariables : doubleVariables).push_back(v.get());
    (dynamic ? dynamicStateVariables : stateVariables).push_back(v.get());
    return v;
}

std::shared_ptr<SystemMetaVariable> System::addSystemMetaVariable(std::string name, bool silent, int32_t min,
                                                                  int32_t max, int32_t initial, bool dynamic)
{
    auto v = std::make_shared<SystemMetaVariable>(initial, min, max, std::move(name), silent);
    const int32_t id = registerVariable(v, dynamic);
    addStateIds(id, id);
    // A silent variable stays out of the list but keeps its id in stateVariableIds, so it is still
    // found through the id set.
    if (!silent) systemMetaVariables.push_back(v.get());
    return v;
}

std::shared_ptr<SystemMetaFPVariable> System::addSystemMetaDouble(std::string name, bool silent, double initial,
                                                                  bool dynamic)
{
    auto v = std::make_shared<SystemMetaFPVariable>(initial, std::move(name), silent);
    const int32_t id = registerVariable(v, dynamic);
    addStateIds(id, id);
    if (!silent) systemMetaVariables.push_back(v.get());
    return v;
}

std::vector<std::shared_ptr<SystemMetaVariable>> System::addSystemMetaArray(const std::string& name, bool silent,
                                                                            int32_t firstElement,
                                                                            const std::vector<bool>& initialBits)
{
    std::vector<std::shared_ptr<SystemMetaVariable>> result;
    result.reserve(initialBits.size());
    for (size_t k = 0; k < initialBits.size(); ++k) {
        // Elements are not packed: each is a whole variable with the range 0..1, unlike the bits
        // made by addBits.
        auto v = std::make_shared<SystemMetaVariable>(initialBits[k] ? 1 : 0, 0, 1,
                                                      elementName(name, int64_t{firstElement} + k), silent);
        registerStaticVariable(v);
        if (!silent) systemMetaVariables.push_back(v.get());
        result.push_back(std::move(v));
    }
    if (!result.empty()) addStateIds(result.front()->getId(), result.back()->getId());
    return result;
}

// Hybrid is tested before dynamic, so a clock that is both goes to the hybrid list and takes a
// hybrid index, although its id comes from the dynamic table. With 3 ordinary clocks and a base of
// 5, two hybrid clocks get indexes 4 and 3, and the first dynamic clock gets 5. Each index is
// computed before the clock joins its list, since the list sizes are the counters.
std::shared_ptr<ClockVariable> System::addClock(std::string name, double initial, bool dynamic, bool hybrid)
{
    int64_t index;
    if (hybrid)
        index = --hybridClockBase;
    else if (dynamic)
        index = static_cast<int64_t>(totalClockCount());
    else
        index = static_cast<int64_t>(clocks.size());
    auto v = std::make_shared<ClockVariable>(std::move(name), static_cast<int32_t>(index), initial);
    if (hybrid) {
        v->setHybrid(true);
        hybridClocks.push_back(v.get());
    } else if (dynamic) {
        dynamicClocks.push_back(v.get());
    } else {
        clocks.push_back(v.get());
    }
    const int32_t id = registerVariable(v, dynamic);
    // Only clock variables may enter this set: filterClockIds casts what it finds there without a
    // run-time check in release builds.
    clockIds.insert(id);
    return v;
}

std::shared_ptr<LocationVariable> System::addLocationVariable(int32_t processIndex, const Location* location,
                                                              bool dynamic)
{
    // One per location, as long-lived as the locations: from the node slabs.
    auto v = VRIX::make_slab_shared<LocationVariable>(location->getName(), static_cast<size_t>(processIndex), location);
    const int32_t id = registerVariable(v, dynamic);
    locationVariableIds.insert(id);
    return v;
}

void System::addDepthVariable()
{
    // Without this test a second call would chain another increment, and the depth would grow by
    // two per after-update.
    if (findVariable("#depth")) return;
    auto depth = addMetaVariable("#depth", 0, INT32_MAX, 0);
    setAfterUpdate(std::make_shared<IncrementVariable>(depth));
}

void System::addDistanceVariable()
{
    if (findVariable("#dist")) return;
    addMetaVariable("#dist", INT32_MIN, INT32_MAX, 0);
}

// Takes the variables out of every role list and id set. The caller must still hold them through
// erased, and first .. last - 1 must cover their ids.
void System::forget(const std::vector<std::shared_ptr<Variable>>& erased, int64_t first, int64_t last)
{
    if (erased.empty()) return;
    std::vector<const Variable*> gone;
    gone.reserve(erased.size());
    for (const auto& v : erased) gone.push_back(v.get());
    // Sorted once so that each of the eleven list passes below can look pointers up by binary
    // search.
    std::sort(gone.begin(), gone.end());
    // All lists are searched because one variable can be in several, such as an integer in
    // intVariables and stateVariables. A list left out would keep a pointer to a destroyed
    // variable.
    for (auto* list : {&intVariables, &dynamicIntVariables, &metaVariables, &systemMetaVariables, &stateVariables,
                       &dynamicStateVariables, &doubleVariables, &dynamicDoubleVariables})
        dropPointers(*list, gone);
    for (auto* list : {&clocks, &hybridClocks, &dynamicClocks}) dropPointers(*list, gone);
    stateVariableIds = without(stateVariableIds, first, last);
    clockIds = without(clockIds, first, last);
    locationVariableIds = without(locationVariableIds, first, last);
}

void System::eraseVariablesFrom(int32_t id)
{
    if (id < 0) return;
    // An id below the static size selects the static table, otherwise the dynamic one. With 10
    // static and 4 dynamic entries, id 12 becomes position 2 of the dynamic table and its last two
    // entries go.
    auto& table = static_cast<size_t>(id) < variables.size() ? variables : dynamicVariables;
    const size_t first = &table == &variables ? static_cast<size_t>(id) : static_cast<size_t>(id) - variables.size();
    if (first >= table.size()) return;
    // These copies keep the variables alive after the table shrinks, until forget has removed the
    // plain pointers to them.
    std::vector<std::shared_ptr<Variable>> erased(table.begin() + static_cast<std::ptrdiff_t>(first), table.end());
    table.resize(first);
    forget(erased, id, int64_t{id} + static_cast<int64_t>(erased.size()));
}

int32_t System::renumberClocks(const std::vector<ClockVariable*>& list)
{
    // Only the indexes change, not the clocks' positions in their lists. With 3 ordinary clocks, a
    // list of two gets indexes 3 and 4, and 4 is returned.
    auto index = static_cast<int32_t>(clocks.size());
    for (ClockVariable* clock : list) clock->setClockIndex(index++);
    return index - 1;
}

void System::reset()
{
    // The dynamic role lists empty with the table; hybrid clocks and system
    // meta variables of dynamic processes leave the shared lists.
    std::vector<std::shared_ptr<Variable>> erased;
    // The swap empties the table while erased keeps the variables alive for forget. The range
    // passed next runs from the first dynamic id to the end of the int32 range.
    erased.swap(dynamicVariables);
    forget(erased, static_cast<int64_t>(variables.size()), int64_t{INT32_MAX} + 1);
    dynamicProcesses.clear();
    // Dynamic slots start again directly behind the static ones, for both integers and doubles.
    dynamicIntCount = 0;
    dynamicDoubleCount = 0;
}

// ---- Processes, updates, names ------------------------------------------------

std::shared_ptr<ConstantVariable> System::addProcess(std::shared_ptr<Process> process, bool dynamic)
{
    // The index is taken before the process is appended and equals its position in getProcess. The
    // constant returned below is itself a registered variable and uses up an id.
    const size_t index = dynamic ? processes.size() + dynamicProcesses.size() : processes.size();
    process->setIndex(static_cast<int32_t>(index));
    (dynamic ? dynamicProcesses : processes).push_back(std::move(process));
    return addConstant(static_cast<int32_t>(index), dynamic);
}

void System::setActionNames(const std::map<std::string, int32_t>& names)
{
    // The indexes are expected to be 0 .. n - 1 for n names. One outside that range is skipped,
    // which keeps the write inside the table.
    actionNames.assign(names.size(), std::string());
    for (const auto& [name, index] : names)
        if (index >= 0 && static_cast<size_t>(index) < actionNames.size()) actionNames[static_cast<size_t>(index)] = name;
}

namespace {

// The present expression becomes the left operand, so successive calls build a chain in the order
// they were made.
void chain(std::shared_ptr<Expression>& slot, std::shared_ptr<Expression> expression)
{
    if (!slot)
        slot = std::move(expression);
    else
        slot = std::make_shared<CommaExpression>(slot, std::move(expression));
}

} // namespace

void System::setBeforeUpdate(std::shared_ptr<Expression> expression) { chain(beforeUpdate, std::move(expression)); }

void System::setAfterUpdate(std::shared_ptr<Expression> expression) { chain(afterUpdate, std::move(expression)); }

// ---- Lookup ---------------------------------------------------------------------

namespace {

const std::shared_ptr<Variable>& noVariable()
{
    // Lookups return references, so a miss needs an object that outlives the call; this one empty
    // pointer serves them all.
    static const std::shared_ptr<Variable> none;
    return none;
}

} // namespace

// The reference points into the table, and registering or erasing variables can invalidate it;
// copy the shared pointer to keep the variable.
const std::shared_ptr<Variable>& System::getVariable(int32_t id) const noexcept
{
    if (id < 0) return noVariable();
    const auto k = static_cast<size_t>(id);
    if (k < variables.size()) return variables[k];
    if (k - variables.size() < dynamicVariables.size()) return dynamicVariables[k - variables.size()];
    return noVariable();
}

const std::shared_ptr<Variable>& System::findVariable(const std::string& name) const
{
    for (const auto& v : variables)
        if (v->getName() == name) return v;
    return noVariable();
}

Process* System::findProcess(const std::string& name) const
{
    for (const auto& p : processes)
        if (p->getName() == name) return p.get();
    return nullptr;
}

// A position is not a clock index. With 3 ordinary clocks, two hybrid ones and a base of 5,
// position 3 is the first hybrid clock, whose index is 4.
ClockVariable* System::getClockVariable(int64_t position) const noexcept
{
    if (position < 0) return nullptr;
    auto k = static_cast<size_t>(position);
    if (k < clocks.size()) return clocks[k];
    k -= clocks.size();
    if (k < hybridClocks.size()) return hybridClocks[k];
    k -= hybridClocks.size();
    if (k < dynamicClocks.size()) return dynamicClocks[k];
    return nullptr;
}

IntervalSet System::clockIdsAt(const IntervalSet& positions) const
{
    IntervalSet ids;
    const auto total = static_cast<int64_t>(totalClockCount());
    // Positions are clipped to 0 .. total - 1, so getClockVariable does not return null here. The
    // 64-bit counter can step past a range that ends at INT32_MAX.
    for (const IntervalSet::Interval& r : positions)
        for (int64_t p = std::max<int64_t>(r.low, 0); p <= r.high && p < total; ++p)
            ids.insert(getClockVariable(p)->getId());
    return ids;
}

IntervalSet System::filterClockIds(const IntervalSet& ids) const
{
    // Only addClock puts ids into clockIds, each a ClockVariable's. The
    // ranges both sets share are walked in place: most calls are for the
    // ids of one clock reference.
    IntervalSet indexes;
    const IntervalSet::Interval* clock = clockIds.begin();
    for (const IntervalSet::Interval& r : ids) {
        // Skips clock ranges that end before this id range. Both sets are walked in ascending
        // order, so the skipped ranges cannot meet a later id range either.
        while (clock != clockIds.end() && clock->high < r.low)
            ++clock;
        // Uses a second cursor because a clock range may reach into the next id range too. For
        // clock ids 2..5 and 9 and the requested range 4..9, the overlaps are 4..5 and 9.
        for (const IntervalSet::Interval* c = clock; c != clockIds.end() && c->low <= r.high; ++c)
            for (int64_t id = std::max(r.low, c->low); id <= std::min(r.high, c->high); ++id) {
                Variable* variable = getVariable(static_cast<int32_t>(id)).get();
                assert(variable == nullptr || dynamic_cast<ClockVariable*>(variable) != nullptr);
                if (variable != nullptr)
                    indexes.insert(static_cast<ClockVariable*>(variable)->getClockIndex());
            }
    }
    return indexes;
}

Process* System::getProcess(int64_t index) const noexcept
{
    if (index < 0) return nullptr;
    const auto k = static_cast<size_t>(index);
    if (k < processes.size()) return processes[k].get();
    if (k - processes.size() < dynamicProcesses.size()) return dynamicProcesses[k - processes.size()].get();
    return nullptr;
}

std::shared_ptr<Edge> System::findEdge(const std::vector<ClientEdgePart>& entries) const
{
    // Parts compare by edge number as unsigned, then by select values.
    using Key = std::pair<uint32_t, const std::vector<int32_t>*>;
    // Keys point at the select values to avoid copying them, so the comparison goes through the
    // pointers; comparing the pointers themselves would order by address.
    auto less = [](const Key& a, const Key& b) {
        return std::tie(a.first, *a.second) < std::tie(b.first, *b.second);
    };
    auto equal = [](const Key& a, const Key& b) { return a.first == b.first && *a.second == *b.second; };

    // The index is the client's: a negative one names no process.
    Process* process = entries.empty() ? nullptr : getProcess(entries.front().process);
    if (process == nullptr) throw std::logic_error("Invalid edge received");
    std::vector<Key> wanted;
    wanted.reserve(entries.size());
    for (const ClientEdgePart& e : entries) wanted.emplace_back(static_cast<uint32_t>(e.eid), &e.selVals);
    std::sort(wanted.begin(), wanted.end(), less);

    std::vector<Key> parts;
    for (const auto& edge : process->getEdges()) {
        parts.clear();
        for (const EdgePart& part : edge->getParts()) parts.emplace_back(static_cast<uint32_t>(part.eid), &part.selVals);
        // Besides saving a sort, equal sizes are required by the comparison below, which reads as
        // many elements of wanted as parts has.
        if (parts.size() != wanted.size()) continue;
        // Sorting both sides makes the order irrelevant: entries with edge numbers 7 and 3 match
        // an edge whose parts are listed as 3 and 7.
        std::sort(parts.begin(), parts.end(), less);
        if (std::equal(parts.begin(), parts.end(), wanted.begin(), equal)) return edge;
    }
    throw std::logic_error("Invalid edge received");
}

// ---- Life cycle and output ------------------------------------------------------

void System::construct()
{
    // Processes are prepared before any construction function runs. The mark comes last, so if a
    // step throws, destruct will not run the destruction functions.
    for (const auto& p : processes) p->prepare(*this, false);
    for (const auto& e : onConstruct) e->evaluate(EvaluationContext::empty);
    constructed = true;
}

void System::destruct()
{
    if (!constructed) return;
    for (const auto& e : onDestruct) e->evaluate(EvaluationContext::empty);
    // Cleared after the functions have run, so that a further call, such as the one in the
    // destructor, does not run them again.
    constructed = false;
}

void System::clearStatePool()
{
    for (SymbolicState* state : statePool) delete state;
    // The deleted pointers must leave the pool, or they could be handed out again or deleted
    // twice. States held outside the pool are not touched.
    statePool.clear();
}

std::ostream& System::print(std::ostream& os) const
{
    os << "The system has " << processes.size() << " processes.\n\n";
    for (const auto& p : processes) p->print(os);
    return os;
}

std::ostream& System::dumpVariables(std::ostream& os) const
{
    for (const auto& v : variables) v->print(os) << '\n';
    return os;
}

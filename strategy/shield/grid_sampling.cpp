// The sampling operations of the grid game (Game::simulateAction,
// successorCells, transitionTable) and the sampler, the run monitor and the
// table they use.
#include "strategy/shield/grid_sampling.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/exceptions.h"
#include "concrete/simulation_run.h"
#include "system/concrete_eval_context.h"
#include "system/edge.h"
#include "system/evaluation_errors.h"

namespace quenz {

namespace {

// A model error of the shield, with the text of the state it concerns.
[[noreturn]] void stateError(const char* key, ConcreteState& state)
{
    // The state is printed into the message itself, so the error text is the key followed directly
    // by the state it concerns.
    std::ostringstream text;
    text << key;
    state.print(text);
    throw CannotEvaluateExpression(text.str(), SourcePosition(), "");
}

// Inserts v into the sorted, distinct set.
void insertSorted(std::vector<uint32_t>& set, uint32_t v)
{
    // lower_bound finds the first element not below v, which is either v itself or the place that
    // keeps the order: 5 into {3, 8} gives {3, 5, 8}, while 8 leaves the set as it is.
    const auto at = std::lower_bound(set.begin(), set.end(), v);
    if (at == set.end() || *at != v)
        set.insert(at, v);
}

} // namespace

// ---- CellSampler ----------------------------------------------------------------

CellSampler::CellSampler(const std::vector<int32_t>& samplesPerAxis, const HyperRectangle& b) :
    box(b), samples(samplesPerAxis)
{
    // This has to come before reset, which only asserts the dimension and then indexes the box by
    // the number of sample counts.
    if (samples.size() != box.dimensions())
        throw std::invalid_argument("Mismatch between dimensionality of hrec(" + std::to_string(box.dimensions()) +
                                    ") and samples_per_axis (" + std::to_string(samples.size()) + ").");
    reset(box);
}

void CellSampler::reset(const HyperRectangle& other)
{
    assert(other.dimensions() == samples.size());
    // The constructor passes the sampler's own box, and assigning a vector from its own iterators
    // is undefined, so the copy is left out then.
    if (&other != &box) {
        box.lower.assign(other.lower.begin(), other.lower.end());
        box.upper.assign(other.upper.begin(), other.upper.end());
    }
    // Steps come before reset(), whose updatePoint reads them. Width 3 with 4 samples gives step
    // 1; a single sample gets step 0, which also avoids dividing by zero.
    step.resize(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        step[i] = samples[i] > 1 ? box.width(i) / (samples[i] - 1) : 0.0;
    reset();
}

void CellSampler::reset()
{
    index.assign(samples.size(), 0);
    current.assign(samples.size(), 0.0);
    updatePoint();
}

void CellSampler::updatePoint()
{
    // Each coordinate is computed afresh from its index, so rounding errors do not add up along an
    // axis. With lower 2 and step 0.5, index 3 gives 3.5.
    for (size_t i = 0; i < samples.size(); ++i) {
        current[i] = index[i] * step[i] + box.lower[i];
        // The last sample stays inside the box's upper face.
        if (samples[i] > 1 && index[i] == samples[i] - 1)
            current[i] = std::nextafter(current[i], -std::numeric_limits<double>::max());
    }
}

// Counts like an odometer. With two samples on each of two axes the indices run (0,0), (1,0),
// (0,1), (1,1) and then (0,2), where done() turns true.
bool CellSampler::next()
{
    if (index.empty())
        return true;
    ++index[0];
    // The carry stops before the last axis, which is never wrapped: its index reaching the sample
    // count is the end mark that done() reads. The point computed after that is no sample and must
    // not be used.
    for (size_t i = 0; i + 1 < index.size() && index[i] >= samples[i]; ++i) {
        index[i] = 0;
        ++index[i + 1];
    }
    updatePoint();
    return done();
}

// ---- LastStateVisitor -------------------------------------------------------------

bool LastStateVisitor::onEnabledEdges(const ConcreteState&, const EdgeGroups& groups) const
{
    // Only the first edge of a group is looked at. The count stops at the second controllable one,
    // so later groups are not examined at all.
    int controllable = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
        if (groups.groupSize(g) > 1)
            throw Bug("Nails are not supported currently.");
        if ((*groups.groupBegin(g))->isControllable() && ++controllable >= 2)
            return false;
    }
    return true;
}

void LastStateVisitor::finish(const ConcreteState& state)
{
    if (last)
        last->assign(state);
    else
        last = std::make_unique<ConcreteState>(state);
    // reset() clears only this flag and leaves the old state in place for reuse, which is why
    // lastState() tests the flag and not the pointer.
    kept = true;
}

const ConcreteState& LastStateVisitor::lastState() const
{
    if (!kept)
        throw std::logic_error("Tried to access last state before visitor has seen a trace.");
    return *last;
}

ConcreteState& LastStateVisitor::lastState()
{
    // Casting const away is valid because this object is not const here and last points to a
    // non-const state.
    return const_cast<ConcreteState&>(static_cast<const LastStateVisitor&>(*this).lastState());
}

// ---- TransitionTable --------------------------------------------------------------

TransitionTable TransitionTable::reserved(uint64_t cells, size_t actions)
{
    TransitionTable t(actions);
    try {
        const uint64_t sets = cells * actions;
        // Refusing the count here also keeps sets + 1 below from wrapping to zero. The throw joins
        // the path of the vectors' own length errors, so both end in the same model error.
        if (sets >= std::numeric_limits<size_t>::max() / sizeof(size_t))
            throw std::length_error("vector::reserve");
        // The offsets need one entry more than there are sets, for the leading 0: 1000 cells with
        // 3 actions take 3001. Room for one value per set is only a start; values grows when sets
        // are larger.
        t.offsets.reserve(sets + 1);
        t.values.reserve(sets);
    } catch (const std::length_error&) {
        throw CannotEvaluateExpression("$grid_too_large\n", SourcePosition(), "");
    } catch (const std::bad_alloc&) {
        throw CannotEvaluateExpression("$grid_too_large\n", SourcePosition(), "");
    }
    return t;
}

TransitionTable::TransitionTable(const std::vector<std::vector<std::vector<uint32_t>>>& sets) :
    perCell(sets.empty() ? 0 : sets.front().size())
{
    for (const auto& cell : sets)
        for (const auto& set : cell)
            append(set);
}

void TransitionTable::append(std::span<const uint32_t> set)
{
    // Values go in first, since the new offset is the end of this set and the start of the next.
    // Appending {4, 7}, {} and {9} gives offsets 0, 2, 2, 3, so an empty set is two equal offsets.
    values.insert(values.end(), set.begin(), set.end());
    offsets.push_back(values.size());
}

// ---- Game: sampling -----------------------------------------------------------------

bool Game::simulateAction(const std::vector<double>& point, uint32_t action, std::vector<double>& reached)
{
    // The run is made on first use and kept for later calls; transitionTable drops it when it
    // ends.
    if (!run)
        run = std::make_unique<SamplingRun>(*this);
    TraceGenerator& generator = run->generator;
    ConcreteState& s = run->sample;
    mapping.stateAt(point, s);
    // Decision points are where time cannot pass.
    if (s.canDelay())
        stateError("$controllable_delay_not_allowed\n", s);
    generator.resetRun(s); // fresh process records for s
    generator.nextStep(s);
    const auto k = static_cast<uint8_t>(action);
    // A false return means the action could not be taken from this point; reached is then left
    // untouched, and successorCells records notEnabled.
    if (generator.getChosenProcess() < 0 || k >= actions.size())
        return false;
    ConcreteEvalContext ctx(s);
    const EdgeGroups& groups = generator.collectEnabledEdges(ctx);
    const Edge* e = actions.get(k).get();
    bool enabled = false;
    // The action counts as enabled only if it is the very edge object that heads one of the
    // groups.
    for (size_t g = 0; g < groups.size() && !enabled; ++g)
        enabled = *groups.groupBegin(g) == e;
    if (!enabled)
        return false;
    const Edge* const* transition = generator.collectSyncPartners(s, e);
    // The transition changes s in place, and checkRun carries on from there until the visitor
    // stops the run, so the state mapped to reached lies after the action and any moves that
    // followed it.
    generator.executeTransition(s, ctx, transition);
    generator.checkRun(s, run->visitor);
    ConcreteState& t = run->visitor.lastState();
    if (t.canDelay())
        stateError("$controllable_delay_not_allowed\n", t);
    mapping.pointOf(t, reached);
    return true;
}

std::vector<uint32_t> Game::successorCells(uint32_t c, uint32_t a, bool raiseOutOfBounds)
{
    std::vector<uint32_t> set;
    successorCells(c, a, raiseOutOfBounds, set);
    return set;
}

void Game::successorCells(uint32_t c, uint32_t a, bool raiseOutOfBounds, std::vector<uint32_t>& set)
{
    set.clear();
    // Without repeats the set stays empty and successor is not raised.
    if (repeat_samples <= 0)
        return;
    if (!run)
        run = std::make_unique<SamplingRun>(*this);
    std::vector<double>& reached = run->reached;
    cellBox(c, run->cell);
    if (!run->sampler)
        run->sampler = std::make_unique<CellSampler>(samples_per_axis, run->cell);
    CellSampler& sampler = *run->sampler;
    // One sampler serves every cell of the run; only its box changes from call to call.
    sampler.reset(run->cell);
    do {
        // Repeats matter because the generator's random choices may lead one point to different
        // cells. With two axes of 3 samples and 10 repeats, an action is simulated 90 times per
        // cell.
        for (int32_t r = 0; r < repeat_samples; ++r) {
            if (!simulateAction(sampler.point(), a, reached)) {
                insertSorted(set, notEnabled);
            } else if (bounds.contains(reached)) {
                // cellIndex is asked only for points the bounds contain.
                insertSorted(set, cellIndex(reached));
                successor = true;
            } else {
                if (raiseOutOfBounds) {
                    ConcreteState outside = mapping.stateAt(reached);
                    stateError("$reached_oob\n", outside);
                }
                insertSorted(set, outOfBounds);
                successor = true;
            }
        }
    } while (!sampler.next());
}

void Game::transitionTable(bool raiseOutOfBounds, TransitionTable& table, const std::function<void()>& betweenCells)
{
    // The destructor runs on a normal return and on an exception alike, so the generator and its
    // scratch states do not outlive the table's sampling.
    struct Release {
        Game& game;
        ~Release() { game.run.reset(); }
    } release{*this};
    successor = false;
    std::vector<uint32_t> set;
    // The nesting order is the table's layout: successors() looks up cell * actions + action, so
    // exactly one set must be appended per pair, empty or not.
    for (uint64_t c = 0; c < cells; ++c) {
        if (betweenCells)
            betweenCells();
        for (uint32_t a = 0; a < n_actions; ++a) {
            successorCells(static_cast<uint32_t>(c), a, raiseOutOfBounds, set);
            table.append(set);
        }
    }
    // The flag is raised by any simulated step that succeeded, inside the grid or out of it. If it
    // is still false, no action was enabled at any sample.
    if (!successor)
        throw CannotEvaluateExpression("$no_controllable_edge\n", SourcePosition(), "");
}

} // namespace quenz

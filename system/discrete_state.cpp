/*
 * Stores, copies and compares the discrete part of a state, and tells from its locations and
 * integer guards whether delay is forbidden. The search for an enabled urgent synchronisation goes
 * from cheap to costly: the System's urgent channel count, then the channel sets of the current
 * locations, and only then guards and synchronisations in an EvaluationContext over this state.
 * Its candidate list is scratch storage held by the System, so two searches on one System must not
 * overlap. Copies and moves reset urgencyNote, because a note is good only for the locations it
 * was computed from.
 */
#include "system/discrete_state.h"

#include <cstdlib>
#include <ostream>
#include <utility>

#include "base/exceptions.h"
#include "system/channel_library.h"
#include "system/edge.h"
#include "system/evaluation_context.h"

namespace {

// The channel of a synchronisation value (+c or -c).
const Channel& channelOf(const System& system, int32_t value)
{
    // Widened first, because the magnitude of -2147483648 does not fit in an int32_t.
    const int64_t c = std::llabs(int64_t{value});
    if (c < 1 || static_cast<uint64_t>(c) > system.getChannelCount())
        throw Bug("Synchronisation value names no channel");
    return system.getChannel(static_cast<int32_t>(c));
}

// An edge without synchronisation gives 0, the value that neither sends nor receives.
int32_t syncValue(const Edge& edge, EvaluationContext& context)
{
    return edge.getSync() ? edge.getSync()->evaluate(context) : 0;
}

// The urgent binary channels the locations offering urgent synchronisation
// send and receive on, as far as the test needs them before it evaluates a
// guard: the candidates, and with one word of channels what they send and
// receive all together (two of them can only match where a channel is in
// both).
struct UrgentOffers {
    uint32_t sends = 0, receives = 0;
    size_t count = 0;
    bool oneWord = true;

    // Whether the location is a candidate (it is counted then).
    bool add(const Location& l) noexcept
    {
        const ChannelSet& set = l.getChannels();
        const std::vector<uint32_t>& send = set.getSend();
        const std::vector<uint32_t>& receive = set.getReceive();
        // Only the size of send is tested, so receive[0] relies on both vectors having the same
        // number of words.
        if (oneWord && send.size() == 1) {
            if ((send[0] | receive[0]) == 0)
                return false;
            // The union is a necessary test only. Sends 1 and receives 2 give 1 & 2 = 0, which
            // rules every pair out; a non-zero result may still come from a single location that
            // does both, so the pairs are checked later.
            sends |= send[0];
            receives |= receive[0];
        } else if (set.any()) {
            // Stays false from here on: the two words no longer cover every candidate, and mayPair
            // then goes by the count alone.
            oneWord = false;
        } else {
            return false;
        }
        ++count;
        return true;
    }
    // Whether two candidates may match.
    bool mayPair() const noexcept { return count >= 2 && !(oneWord && (sends & receives) == 0); }
};

} // namespace

DiscreteState::DiscreteState(System& system) :
    system(&system), locations(system.processCount(), nullptr),
    integers(system.getStateVariables().size() + system.getDynamicIntCount(), 0), metas(system.getMetaCount(), 0),
    doubles(system.getDoubleCount() + system.getDynamicDoubleCount(), 0.0)
{
}

// urgencyNote is not in the list, so it takes its default 0 and the copy works out its own facts.
DiscreteState::DiscreteState(const DiscreteState& other) :
    system(other.system), locations(other.locations), integers(other.integers), metas(other.metas),
    doubles(other.doubles)
{
}

DiscreteState& DiscreteState::operator=(const DiscreteState& other)
{
    copyFrom(other);
    return *this;
}

void DiscreteState::copyFrom(const DiscreteState& other)
{
    // On self-assignment the locations do not change, so the note may stay.
    if (this == &other)
        return;
    urgencyNote = 0;
    locations = other.locations;
    integers = other.integers;
    metas = other.metas;
    doubles = other.doubles;
}

void DiscreteState::moveFrom(DiscreteState& other) noexcept
{
    if (this == &other)
        return;
    urgencyNote = 0;
    other.urgencyNote = 0;
    locations = std::move(other.locations);
    integers = std::move(other.integers);
    metas = std::move(other.metas);
    doubles = std::move(other.doubles);
    // A moved-from vector has unspecified contents; clearing makes the emptiness certain.
    other.locations.clear();
    other.integers.clear();
    other.metas.clear();
    other.doubles.clear();
}

std::ostream& DiscreteState::print(std::ostream& os) { return system->printState(*this, os); }
std::ostream& DiscreteState::printLocations(std::ostream& os) { return system->printLocations(*this, os); }
std::ostream& DiscreteState::printVariables(std::ostream& os) { return system->printVariables(*this, os); }

bool DiscreteState::equals(const DiscreteState& other) const noexcept
{
    if (locations.size() != other.locations.size())
        return false;
    for (size_t p = 0; p < locations.size(); ++p) {
        const Location* a = locations[p];
        const Location* b = other.locations[p];
        if ((a == nullptr) != (b == nullptr))
            return false;
        // Numbers are compared, not addresses, so distinct Location objects with the same number
        // count as equal.
        if (a != nullptr && a->getNumber() != b->getNumber())
            return false;
    }
    const size_t clocks = system != nullptr ? system->totalClockCount() : 0;
    const size_t otherClocks = other.system != nullptr ? other.system->totalClockCount() : 0;
    if (clocks != otherClocks)
        return false;
    if (integers != other.integers)
        return false;
    // Element by element with ==, so that NaN never equals and -0.0 == 0.0.
    if (doubles.size() != other.doubles.size())
        return false;
    for (size_t k = 0; k < doubles.size(); ++k)
        if (!(doubles[k] == other.doubles[k]))
            return false;
    return metas == other.metas;
}

static_assert(Location::committedFacts == (DiscreteState::anyCommitted | DiscreteState::anyUrgentOrCommitted) &&
                  Location::urgentFacts == DiscreteState::anyUrgentOrCommitted &&
                  Location::broadcastFacts == DiscreteState::mayOfferUrgentSync,
              "a location's urgency share is in the state's fact bits");

bool DiscreteState::hasCommitted() const noexcept
{
    // A no from this static query settles the answer without a pass over the locations.
    if (!Location::anyCommittedAlive())
        return false;
    // The shares' fact bits OR-ed, without a branch on each location's flag.
    uint64_t flags = 0;
    for (const Location* l : locations)
        if (l != nullptr)
            flags |= l->getUrgencyShare().flags;
    return (flags & anyCommitted) != 0;
}

bool DiscreteState::hasUrgentOrCommitted() const noexcept
{
    if (!Location::anyUrgentOrCommittedAlive())
        return false;
    for (const Location* l : locations)
        if (l != nullptr && (l->isCommitted() || l->isUrgent()))
            return true;
    return false;
}

uint8_t DiscreteState::urgencyOfLocations() const noexcept
{
    // Starting from urgencyKnown keeps the result non-zero, which is how takeUrgency tells a note
    // from no note.
    uint8_t facts = urgencyKnown;
    if (!Location::anyUrgentOrCommittedAlive() && (system == nullptr || system->getUrgentCount() == 0))
        return facts;
    // UrgentOffers' test over the locations' shares, without a branch per
    // location: channel sets are all one word or all wider (one System).
    // `twice` keeps the flags two locations share: candidateFlag there is
    // "two candidates or more".
    uint64_t any = 0, twice = 0, channels = 0;
    for (const Location* l : locations) {
        if (l == nullptr)
            continue;
        const Location::UrgencyShare& u = l->getUrgencyShare();
        // This must come before `any` is updated. The first location with candidateFlag finds it
        // missing in `any` and leaves `twice` alone; the second finds it there and sets it. In the
        // other order a single location would count as two.
        twice |= any & u.flags;
        any |= u.flags;
        channels |= u.channels;
    }
    // The static_assert above ties the location flags to the fact bits, so they can be OR-ed in
    // without translation.
    facts |= static_cast<uint8_t>(any);
    // The two halves of the word hold the two directions, one bit per channel. With bits 0 and 32
    // set, the shift brings 32 down onto 0 and the result is 1; with bits 0 and 33 it is 0.
    const bool sendsMeetReceives = (channels & (channels >> 32) & 0xffffffffu) != 0;
    if ((twice & Location::candidateFlag) != 0 && ((any & Location::wideFlag) != 0 || sendsMeetReceives))
        facts |= mayOfferUrgentSync;
    return facts;
}

bool DiscreteState::hasEnabledUrgentSync()
{
    if (system->getUrgentCount() == 0)
        return false;
    // Built only after the count test, so a System without urgent channels pays nothing for it.
    // The empty mask selects every process.
    EvaluationContext context(*this);
    return hasEnabledUrgentSync(context, {});
}

bool DiscreteState::hasEnabledUrgentSync(EvaluationContext& context, std::span<const uint8_t> mask)
{
    if (system->getUrgentCount() == 0)
        return false;
    std::vector<uint32_t>& candidates = system->urgentCandidates();
    const size_t processes = locations.size();
    // The scratch only grows, and entries of earlier calls remain in it; only the first
    // offers.count entries belong to this search.
    if (candidates.size() < processes)
        candidates.resize(processes);
    // Guards read the state and change no location: the arrays stay put.
    const Location* const* const at = locations.data();
    uint32_t* const chosen = candidates.data();
    UrgentOffers offers;
    for (size_t p = 0; p < processes; ++p) {
        const Location* l = at[p];
        if (l == nullptr || !l->offersUrgentSync() || !selects(mask, p))
            continue;
        // A broadcast sender needs no partner, so one guard that holds decides the whole search.
        for (const auto& sender : l->getUrgentBroadcastSenders())
            if (sender->satisfiesIntegerGuard(context))
                return true;
        // add has already counted this location, hence the - 1. Each process adds at most one
        // entry, so the index stays below the process count.
        if (offers.add(*l))
            chosen[offers.count - 1] = static_cast<uint32_t>(p);
    }
    if (!offers.mayPair())
        return false;
    const size_t count = offers.count;

    for (size_t a = 0; a < count; ++a) {
        const Location* la = locations[candidates[a]];
        // Each unordered pair is visited once. That is enough because the value test below accepts
        // the sender on either side.
        for (size_t b = a + 1; b < count; ++b) {
            const Location* lb = locations[candidates[b]];
            if (!la->getChannels().matches(lb->getChannels()))
                continue;
            for (const auto& p : la->getUrgentSyncEdges()) {
                // Evaluated before the guard, so an error in the synchronisation surfaces even
                // where the guard is false.
                const int32_t v = syncValue(*p, context);
                if (!p->satisfiesIntegerGuard(context))
                    continue;
                // If p yields 3, q must yield -3. The negation is done in 64 bits because
                // -2147483648 has no int32_t counterpart. Comparing values first spares q's guard
                // when the channels differ.
                for (const auto& q : lb->getUrgentSyncEdges())
                    if (int64_t{syncValue(*q, context)} == -int64_t{v} && q->satisfiesIntegerGuard(context))
                        return true;
            }
        }
    }
    return false;
}

bool DiscreteState::isUrgentTransition(EdgeVector transition)
{
    if (transition.isNull() || transition[0] == nullptr)
        return false;
    EvaluationContext context(*this);
    const Edge& first = *transition[0];
    const int32_t v = syncValue(first, context);

    // Walks the edges from k to the null entry that ends the transition; with no edge left it
    // answers true.
    auto allGuardsFrom = [&](size_t k) {
        for (; transition[k] != nullptr; ++k)
            if (!transition[k]->satisfiesIntegerGuard(context))
                return false;
        return true;
    };

    if (v >= 0) {
        const Location* source = first.getSource();
        // The location alone decides here; no guard is evaluated and no channel is looked up.
        if (source != nullptr && (source->isUrgent() || source->isCommitted()))
            return true;
        if (v == 0)
            return false;
        const Channel& channel = channelOf(*system, v);
        if (!channel.urgent || !first.satisfiesIntegerGuard(context))
            return false;
        // Receivers do not matter for a broadcast: the sender's guard, tested just above, is
        // enough.
        if (channel.broadcast)
            return true;
        // Starts at 1 because the guard of edge 0 has already been found to hold.
        return allGuardsFrom(1);
    }
    if (!channelOf(*system, v).urgent)
        return false;
    // No guard has been tested on this path, so the walk includes the first edge.
    return allGuardsFrom(0);
}

bool DiscreteState::hasTrivialInvariants() const
{
    for (const Location* l : locations) {
        if (l == nullptr || !l->getInvariant())
            continue;
        const auto& invariant = l->getInvariant();
        // The order matters: the empty context has no variable slots, so only an expression known
        // to be constant may be evaluated in it.
        if (!invariant->isConstant() || invariant->evaluate(EvaluationContext::empty) != 1)
            return false;
    }
    return true;
}

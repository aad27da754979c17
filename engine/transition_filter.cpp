#include "engine/transition_filter.h"

#include <algorithm>
#include <cassert>
#include <sstream>
#include <string>

#include "base/exceptions.h"
#include "engine/pipeline/keys.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

constexpr uint64_t maxCombinations = 4294967295u;

int32_t syncValue(const Edge& e, EvaluationContext& context)
{
    const auto& sync = e.getSync();
    return sync ? sync->evaluate(context) : 0;
}

/// s(p,l,c) for one location: the multiplicity of each +c (sending[c - 1])
/// and -c (receiving[c - 1]) among the values the outgoing edges can take.
void countValues(const std::vector<std::shared_ptr<Edge>>& edges, uint32_t channels, std::vector<uint64_t>& sending,
                 std::vector<uint64_t>& receiving)
{
    std::fill(sending.begin(), sending.end(), 0);
    std::fill(receiving.begin(), receiving.end(), 0);
    for (const auto& e : edges)
        for (const auto& range : e->getSyncValues())
            for (int64_t v = range.low; v <= range.high; ++v) {
                const uint64_t c = static_cast<uint64_t>(v < 0 ? -v : v);
                if (v == 0 || c > channels)
                    continue; // checked when written
                (v > 0 ? sending : receiving)[c - 1]++;
            }
}

bool committedAt(const Edge* e, const SymbolicState& state)
{
    const Location* l = state.getLocation(static_cast<size_t>(e->getProcess()->getIndex()));
    return l != nullptr && l->isCommitted();
}

const std::vector<std::shared_ptr<Edge>>* outgoingOf(const System& system, size_t i, const Location* location)
{
    const Process* p = system.getProcess(static_cast<int64_t>(i));
    if (p == nullptr)
        return nullptr;
    const auto& outgoing = p->getOutgoing();
    const auto k = static_cast<size_t>(location->getNumber());
    return k < outgoing.size() ? &outgoing[k] : nullptr;
}

std::string edgeName(const Edge* e) { return e->toString(); }

} // namespace

void TransitionFilter::set(const char* key, void* value)
{
    if (key == pipeline::keys::SYSTEM)
        system = static_cast<System*>(value);
}

bool TransitionFilter::acceptsSync(int32_t) { return true; }

void TransitionFilter::resetTables()
{
    if (system == nullptr)
        throw Bug("Transition filter prepared without a system");
    edgePool.clear();
    receiversBegin.clear();
    receiversEnd.clear();
    sendersBegin.clear();
    sendersEnd.clear();
    receiversLimit.clear();
    sendersLimit.clear();
    receiverTable.clear();
    processCount = system->getProcesses().size();
    channelCount = static_cast<uint32_t>(system->getChannelCount());
    maxReceivers = 0;
    transition.assign(std::max<uint64_t>(processCount + 1, 3), nullptr);
    receiverCounts.assign(processCount, 0);
    takingPart.assign(processCount, 0);
    takingPart.clear();
}

void TransitionFilter::prepare()
{
    resetTables();
    std::vector<uint64_t> s(channelCount), r(channelCount), S(channelCount, 0), R(channelCount, 0);
    std::vector<uint64_t> Sp(channelCount), Rp(channelCount);
    for (const auto& p : system->getProcesses()) {
        std::fill(Sp.begin(), Sp.end(), 0);
        std::fill(Rp.begin(), Rp.end(), 0);
        for (const auto& edges : p->getOutgoing()) {
            countValues(edges, channelCount, s, r);
            for (uint32_t c = 0; c < channelCount; ++c) {
                Sp[c] = std::max(Sp[c], s[c]);
                Rp[c] = std::max(Rp[c], r[c]);
                maxReceivers = std::max(maxReceivers, r[c]);
            }
        }
        for (uint32_t c = 0; c < channelCount; ++c) {
            S[c] += Sp[c];
            R[c] += Rp[c];
        }
    }
    size_t at = 0;
    for (uint32_t c = 0; c < channelCount; ++c) {
        sendersBegin.push_back(at);
        at += S[c];
        sendersLimit.push_back(at);
    }
    for (uint32_t c = 0; c < channelCount; ++c) {
        receiversBegin.push_back(at);
        at += R[c];
        receiversLimit.push_back(at);
    }
    edgePool.assign(at, nullptr);
    sendersEnd = sendersBegin;
    receiversEnd = receiversBegin;
    // Allocated here once rather than per broadcast channel and state.
    receiverTable.assign(processCount * maxReceivers, nullptr);
}

bool TransitionFilter::emit(SymbolicState* state)
{
    item.state = state;
    item.transition = EdgeVector::borrow(transition.data());
    item.guard.reset();
    return next->put(&item);
}

void TransitionFilter::append(size_t& fill, size_t limit, const Edge* e)
{
    if (fill >= limit)
        throw Bug("Transition table region full at edge " + edgeName(e));
    edgePool[fill++] = e;
}

void TransitionFilter::checkChannel(const Edge* e, int32_t v) const
{
    const int64_t c = v < 0 ? -int64_t(v) : int64_t(v);
    if (c > channelCount)
        throw Bug("Synchronisation value " + std::to_string(v) + " names no channel at edge " + edgeName(e));
}

void TransitionFilter::overflow(SymbolicState* state, const System& system, uint32_t c)
{
    std::ostringstream text;
    state->printForTrace(text);
    throw SuccessorException(text.str().c_str(), system.getChannel(static_cast<int32_t>(c)).name.c_str(),
                             "$Combinatorial_explosion_caused_overflow");
}

bool TransitionFilter::put(SymbolicState* state)
{
    assert(state != nullptr && next != nullptr);
    sendersEnd = sendersBegin; // same sizes: no allocation
    receiversEnd = receiversBegin;
    const bool committed = state->hasCommitted();
    bool anySender = false;

    SymbolicEvalContext context(*state);
    const size_t n = system->processCount();
    for (size_t i = 0; i < n; ++i) {
        const Location* location = context.getLocation(i);
        if (location == nullptr)
            continue;
        const auto* edges = outgoingOf(*system, i, location);
        if (edges == nullptr)
            continue;
        for (const auto& shared : *edges) {
            const Edge* e = shared.get();
            if (!e->satisfiesIntegerGuard(context))
                continue;
            const int32_t v = syncValue(*e, context);
            if (!acceptsSync(v))
                continue;
            if (v > 0) {
                checkChannel(e, v);
                append(sendersEnd[v - 1], sendersLimit[v - 1], e);
                anySender = true;
            } else if (v < 0) {
                checkChannel(e, v);
                append(receiversEnd[-v - 1], receiversLimit[-v - 1], e);
            } else if (!committed || location->isCommitted()) {
                transition[0] = e;
                transition[1] = nullptr;
                emit(state);
            }
        }
    }

    if (anySender) {
        for (uint32_t c = 1; c <= channelCount; ++c) {
            const size_t sb = sendersBegin[c - 1], se = sendersEnd[c - 1];
            if (sb == se)
                continue;
            const size_t rb = receiversBegin[c - 1], re = receiversEnd[c - 1];
            if (!system->getChannel(static_cast<int32_t>(c)).broadcast) {
                for (size_t k = sb; k < se; ++k) {
                    const Edge* s = edgePool[k];
                    const bool sc = committed && committedAt(s, *state);
                    for (size_t m = rb; m < re; ++m) {
                        const Edge* r = edgePool[m];
                        if (r->getProcess() == s->getProcess())
                            continue;
                        if (committed && !sc && !committedAt(r, *state))
                            continue;
                        transition[0] = s;
                        transition[1] = r;
                        transition[2] = nullptr;
                        emit(state);
                    }
                }
                continue;
            }
            // Broadcast: the channel's receivers by process, shared by its senders.
            takingPart.clear();
            for (size_t m = rb; m < re; ++m) {
                const Edge* r = edgePool[m];
                const auto p = static_cast<uint32_t>(r->getProcess()->getIndex());
                if (p >= processCount)
                    throw Bug("Receiving edge outside the transition tables: " + edgeName(r));
                uint32_t& count = receiverCounts[p];
                if (count >= maxReceivers)
                    throw Bug("Broadcast receiver table full at edge " + edgeName(r));
                if (count == 0)
                    takingPart.push_back(p); // scan order: increasing index
                receiverTable[p * maxReceivers + count++] = r;
            }
            for (size_t k = sb; k < se; ++k) {
                const Edge* s = edgePool[k];
                const auto sp = static_cast<uint32_t>(s->getProcess()->getIndex());
                bool takesCommitted = committedAt(s, *state);
                uint64_t combinations = 1;
                for (uint32_t p : takingPart) {
                    if (p == sp)
                        continue;
                    takesCommitted = takesCommitted || committedAt(receiverTable[p * maxReceivers], *state);
                    combinations *= receiverCounts[p];
                    if (combinations > maxCombinations) {
                        for (uint32_t q : takingPart)
                            receiverCounts[q] = 0;
                        overflow(state, *system, c);
                    }
                }
                if (committed && !takesCommitted)
                    continue;
                for (uint64_t choice = 0; choice < combinations; ++choice) {
                    uint64_t rest = choice;
                    size_t w = 0;
                    transition[w++] = s;
                    for (uint32_t p : takingPart) {
                        if (p == sp)
                            continue;
                        const uint32_t np = receiverCounts[p];
                        transition[w++] = receiverTable[p * maxReceivers + rest % np];
                        rest /= np;
                    }
                    transition[w] = nullptr;
                    emit(state);
                }
            }
            for (uint32_t p : takingPart)
                receiverCounts[p] = 0;
        }
    }

    transition[0] = nullptr;
    return emit(state);
}

void CSPTransitionFilter::prepare()
{
    resetTables();
    std::vector<uint64_t> s(channelCount), r(channelCount), S(channelCount, 0), Sp(channelCount);
    for (const auto& p : system->getProcesses()) {
        std::fill(Sp.begin(), Sp.end(), 0);
        for (const auto& edges : p->getOutgoing()) {
            countValues(edges, channelCount, s, r);
            for (uint32_t c = 0; c < channelCount; ++c) {
                Sp[c] = std::max(Sp[c], s[c]);
                maxReceivers = std::max(maxReceivers, s[c]);
            }
        }
        for (uint32_t c = 0; c < channelCount; ++c)
            S[c] += Sp[c];
    }
    size_t at = 0;
    for (uint32_t c = 0; c < channelCount; ++c) {
        sendersBegin.push_back(at);
        at += S[c];
        sendersLimit.push_back(at);
    }
    edgePool.assign(at, nullptr);
    sendersEnd = sendersBegin;

    // A channel is shared when two processes have it in their sets: any
    // word of the pairwise AND, OR-ed over all pairs, is the same as "seen
    // once before" AND "seen again".
    const size_t words = (channelCount + 32) / 32;
    sharedChannels.assign(words, 0);
    std::vector<uint32_t> seen(words, 0);
    for (const auto& p : system->getProcesses()) {
        const auto& set = p->getCspChannels();
        for (size_t w = 0; w < words && w < set.size(); ++w) {
            sharedChannels[w] |= seen[w] & set[w];
            seen[w] |= set[w];
        }
    }
    groupStart.assign(processCount, 0);
}

bool CSPTransitionFilter::put(SymbolicState* state)
{
    assert(state != nullptr && next != nullptr);
    sendersEnd = sendersBegin;
    const bool committed = state->hasCommitted();
    bool anyShared = false;

    SymbolicEvalContext context(*state);
    const size_t n = system->processCount();
    for (size_t i = 0; i < n; ++i) {
        const Location* location = context.getLocation(i);
        if (location == nullptr)
            continue;
        const auto* edges = outgoingOf(*system, i, location);
        if (edges == nullptr)
            continue;
        for (const auto& shared : *edges) {
            const Edge* e = shared.get();
            if (!e->satisfiesIntegerGuard(context))
                continue;
            const int32_t v = syncValue(*e, context);
            if (v >= 1)
                checkChannel(e, v);
            if (v < 1 || !isShared(static_cast<uint32_t>(v))) {
                if (!committed || location->isCommitted()) {
                    transition[0] = e;
                    transition[1] = nullptr;
                    emit(state);
                }
                continue;
            }
            append(sendersEnd[v - 1], sendersLimit[v - 1], e);
            anyShared = true;
        }
    }

    if (anyShared) {
        for (uint32_t c = 1; c <= channelCount; ++c) {
            const size_t b = sendersBegin[c - 1], end = sendersEnd[c - 1];
            if (b == end)
                continue;
            // Group the region by process: it was filled in scan order.
            takingPart.clear();
            for (size_t m = b; m < end; ++m) {
                const auto p = static_cast<uint32_t>(edgePool[m]->getProcess()->getIndex());
                if (p >= processCount)
                    throw Bug("Edge outside the transition tables: " + edgeName(edgePool[m]));
                if (receiverCounts[p]++ == 0) {
                    takingPart.push_back(p);
                    groupStart[p] = m; // p's edges are one run of the region
                }
            }
            bool blocked = false, takesCommitted = false;
            const uint32_t word = c / 32, bit = 1u << (c % 32);
            for (const auto& p : system->getProcesses()) {
                const auto& set = p->getCspChannels();
                if (receiverCounts[static_cast<size_t>(p->getIndex())] == 0 && word < set.size() && (set[word] & bit)) {
                    blocked = true;
                    break;
                }
            }
            uint64_t combinations = 1;
            if (!blocked) {
                for (uint32_t p : takingPart) {
                    takesCommitted = takesCommitted || committedAt(edgePool[groupStart[p]], *state);
                    combinations *= receiverCounts[p];
                    if (combinations > maxCombinations) {
                        for (uint32_t q : takingPart)
                            receiverCounts[q] = 0;
                        overflow(state, *system, c);
                    }
                }
            }
            if (!blocked && (!committed || takesCommitted)) {
                for (uint64_t choice = 0; choice < combinations; ++choice) {
                    uint64_t rest = choice;
                    size_t w = 0;
                    for (uint32_t p : takingPart) {
                        const uint32_t np = receiverCounts[p];
                        transition[w++] = edgePool[groupStart[p] + rest % np];
                        rest /= np;
                    }
                    transition[w] = nullptr;
                    emit(state);
                }
            }
            for (uint32_t p : takingPart)
                receiverCounts[p] = 0;
        }
    }

    transition[0] = nullptr;
    return emit(state);
}

pipeline::Connectable* transitionFilterNew(ComponentRegistry*) { return new TransitionFilter(); }

pipeline::Connectable* cspTransitionFilterNew(ComponentRegistry*) { return new CSPTransitionFilter(); }

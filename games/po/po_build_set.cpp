/*
 * Gathers the successors of one source set into candidate sets, one per choice and observation
 * mask, and at the null item turns each candidate into an edge of the set graph. Within a
 * candidate the zones are grouped by discrete part and held as counted storage entries, with
 * included zones dropped on the way. Delay successors are kept under the delay choice and copied
 * lazily to the actions they do not exclude; removal messages are merged and applied only at the
 * end. Linking then reuses an equal set or creates one, decides it where a verdict is already
 * known, and queues keys for further work.
 */
#include "games/po/po_build_set.h"

#include <algorithm>
#include <string>
#include <type_traits>

#include "base/exceptions.h"
#include "engine/job.h"
#include "engine/pipeline/keys.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace keys = pipeline::keys;

namespace {

/// Bob Jenkins' 96-bit mix; the tables only need it to spread buckets.
uint32_t mix(uint32_t a, uint32_t b, uint32_t c) noexcept
{
    a -= b, a -= c, a ^= (c >> 13);
    b -= c, b -= a, b ^= (a << 8);
    c -= a, c -= b, c ^= (b >> 13);
    a -= b, a -= c, a ^= (c >> 12);
    b -= c, b -= a, b ^= (a << 16);
    c -= a, c -= b, c ^= (b >> 5);
    a -= b, a -= c, a ^= (c >> 3);
    b -= c, b -= a, b ^= (a << 10);
    c -= a, c -= b, c ^= (b >> 15);
    return c;
}

/// A choice as a hash input: the delay choice raised by 2^31 - 1.
uint32_t choiceWord(int32_t choice) noexcept
{
    // A negative choice lands just below 2^31, far from the small action indexes: -1 becomes
    // 0x7ffffffe.
    return choice < 0 ? static_cast<uint32_t>(choice) + 0x7fffffffu : static_cast<uint32_t>(choice);
}

uint32_t candidateHash(int32_t choice, int32_t mask) noexcept
{
    return mix(choiceWord(choice), static_cast<uint32_t>(mask), 1);
}

// Equal hashes prove nothing by themselves: the lookups also compare choice, mask and the discrete
// part of the group's first entry.
uint32_t groupHash(int32_t choice, int32_t mask, uint32_t discreteHash) noexcept
{
    return mix(choiceWord(choice), static_cast<uint32_t>(mask), discreteHash);
}

constexpr unsigned initialBits = 3;

} // namespace

POBuildSetFilter::POBuildSetFilter()
{
    candidateTable.initWithBits(initialBits);
    groupIndex.initWithBits(initialBits);
    compareIndex.initWithBits(initialBits);
}

POBuildSetFilter::~POBuildSetFilter()
{
    // Dropping candidates releases their entries through the storage, so the storage must still be
    // held here; without one nothing can have been collected.
    if (storage)
        emptyAll();
}

void POBuildSetFilter::set(const char* key, void* value)
{
    if (key == keys::murn::POMURNSETGRAPH) {
        graph = static_cast<POMurnSetGraph*>(value)->shared_from_this();
    } else if (key == keys::murn::POMURNSTATESTORAGE) {
        storage = static_cast<POMurnStateStorage*>(value)->shared_from_this();
    } else if (key == keys::SYSTEM && value != nullptr) {
        const auto* system = static_cast<const System*>(value);
        dimension = static_cast<int32_t>(system->getClocks().size());
        actionCount = static_cast<uint32_t>(std::max(system->actionCount, 0));
    } else if (key == keys::JOB && value != nullptr) {
        // The last property entry is the goal and the one before it the losing condition. With
        // three entries the goal is bit 2 and the losing condition bit 1; with one entry goalBit
        // is 0 and loseBit is -1, which linkCandidate reads as absent.
        const auto k = static_cast<int64_t>(static_cast<const AbstractJob*>(value)->propertyCount());
        if (k - 1 > 31)
            throw Bug("The goal of a game under partial observation is property entry " + std::to_string(k - 1) +
                      "; an observation mask holds 32 entries");
        goalBit = static_cast<int32_t>(k - 1);
        loseBit = static_cast<int32_t>(k - 2);
    }
}

// Needs the action count from set. Both arrays are indexed by action and are all zero between
// sources; actionIndex checks against the count, not against the array sizes.
void POBuildSetFilter::prepare()
{
    pendingFlag.assign(actionCount, 0);
    removalMark.assign(actionCount, 0);
}

void POBuildSetFilter::clear()
{
    // Has to come before the arrays are cleared, since emptyAll still writes pendingFlag for every
    // pending action.
    if (storage)
        emptyAll();
    pendingFlag.clear();
    removalMark.clear();
}

namespace {

uint32_t actionIndex(int a, uint32_t n)
{
    // Rejects negative choices as well, so a delay or removal marker in the wrong place of a list
    // ends in a Bug instead of an access outside the per-action arrays.
    if (a < 0 || static_cast<uint32_t>(a) >= n)
        throw Bug("The choice " + std::to_string(a) + " is not an action index below " + std::to_string(n));
    return static_cast<uint32_t>(a);
}

} // namespace

// ---- Collecting -------------------------------------------------------------

bool POBuildSetFilter::put(POSuccessor* ps)
{
    // The null item closes the source: only now are the removals applied and the graph changed.
    if (ps == nullptr) {
        endSource();
        return true;
    }
    // The state is taken out of the item at once, and giveBack returns it on every way out,
    // including a removal message, an empty zone or an exception.
    SymbolicState* x = ps->state;
    ps->state = nullptr;
    const RecycleOnExit giveBack{x};
    // The copy internZones interns from goes back with the successor.
    struct GiveBackSingle {
        SymbolicState*& single;
        ~GiveBackSingle()
        {
            if (single != nullptr)
                single->recycle();
            single = nullptr;
        }
    } giveBackSingle{single};
    const ChoiceList& l = ps->actions;
    // Tested before the zone, because a removal message counts whatever state comes with it.
    if (isRemoval(l)) {
        mergeRemoval(std::next(l.begin()), l.end());
        return true;
    }
    if (x == nullptr || x->zone.isEmpty())
        return true;
    // Hashed once here, as the same state may be added under many choices.
    const uint32_t h = POMurnStateStorage::stateHash(*x);
    if (!isComplemented(l)) {
        for (int c : l)
            addState(x, h, static_cast<int32_t>(actionIndex(c, actionCount)));
        return true;
    }
    // A delay successor: under the delay choice, and under every pending
    // action this successor does not exclude.
    newPending.clear();
    // pendingFlag marks the actions that some delay successor of this source has excluded. An
    // action already marked is switched off for the moment, to show the next loop that this
    // successor excludes it too; a new one is marked and noted. A list must name an action at most
    // once, or the flag would flip twice.
    for (auto it = std::next(l.begin()); it != l.end(); ++it) {
        uint8_t& flag = pendingFlag[actionIndex(*it, actionCount)];
        if (flag != 0) {
            flag = 0;
        } else {
            flag = 1;
            newPending.push_back(*it);
        }
    }
    // Suppose the first list excluded 1 and 2 and this one excludes 2 and 3. Action 1 is still
    // flagged, so it gets the state; 2 was switched off, so it gets nothing and its flag is
    // restored; 3 is new and handled below.
    for (int p : pending) {
        uint8_t& flag = pendingFlag[static_cast<uint32_t>(p)];
        if (flag != 0)
            addState(x, h, p);
        else
            flag = 1;
    }
    // The newly excluded actions were not excluded by the earlier delay successors, so they
    // receive those now. This has to happen before the present state joins the delay candidates,
    // or they would receive the very state that excludes them.
    if (!newPending.empty())
        copyDelayCandidates(newPending);
    addState(x, h, delayChoice);
    // Joined only after the loop over pending, which would otherwise add the state under the new
    // actions, since their flags are set.
    pending.insert(pending.begin(), newPending.begin(), newPending.end());
    return true;
}

POBuildSetFilter::Candidate* POBuildSetFilter::findCandidate(int32_t choice, int32_t mask) const
{
    const uint32_t h = candidateHash(choice, mask);
    for (IntrusiveHashNode* n = candidateTable.buckets[candidateTable.bucketOf(h)]; n != nullptr; n = n->next) {
        Candidate* k = candidateOf(n);
        if (n->hash == h && k->choice == choice && k->mask == mask)
            return k;
    }
    return nullptr;
}

// Records stay owned by the vector of unique pointers, so their addresses hold while it grows; the
// free list only lends them out again. The caller resets the fields of a reused record.
template <class T>
T* POBuildSetFilter::reuse(std::vector<std::unique_ptr<T>>& records, std::vector<T*>& free)
{
    if (free.empty())
        return records.emplace_back(std::make_unique<T>()).get();
    T* r = free.back();
    free.pop_back();
    return r;
}

// The caller must have found no candidate with this choice and mask. Candidates of the delay
// choice are also chained through nextDelay, so that copyDelayCandidates can walk them without
// scanning the table.
POBuildSetFilter::Candidate* POBuildSetFilter::newCandidate(int32_t choice, int32_t mask)
{
    Candidate* k = reuse(candidateRecords, freeCandidates);
    k->link.next = nullptr;
    k->link.hash = candidateHash(choice, mask);
    k->choice = choice;
    k->mask = mask;
    k->groups.clear();
    k->nextDelay = nullptr;
    candidateTable.insert(&k->link);
    if (choice == delayChoice) {
        k->nextDelay = delayCandidates;
        delayCandidates = k;
    }
    return k;
}

// The caller must put at least one entry into the group: copyDelayCandidates and the comparisons
// identify a group by its front entry.
POBuildSetFilter::Group* POBuildSetFilter::newGroup(Candidate* k, uint32_t discreteHash)
{
    Group* g = reuse(groupRecords, freeGroups);
    g->link.next = nullptr;
    g->link.hash = groupHash(k->choice, k->mask, discreteHash);
    g->choice = k->choice;
    g->mask = k->mask;
    g->entries.clear();
    k->groups.push_back(g);
    groupIndex.insert(&g->link);
    return g;
}

// Gives up the group's reference to each entry and returns the records for reuse. It does not
// unlink the candidate from the delay chain; callers dropping a delay candidate advance or reset
// delayCandidates themselves.
void POBuildSetFilter::dropCandidate(Candidate* k)
{
    for (Group* g : k->groups) {
        for (Entry* e : g->entries)
            storage->release(e);
        g->entries.clear();
        groupIndex.remove(&g->link);
        freeGroups.push_back(g);
    }
    k->groups.clear();
    candidateTable.remove(&k->link);
    freeCandidates.push_back(k);
}

// Adds the state's zones to the candidate of this choice and the state's mask, keeping one group
// per discrete part. Zones already covered there are skipped, and entries covered by a new zone
// are released.
void POBuildSetFilter::addState(SymbolicState* x, uint32_t h, int32_t choice)
{
    const int32_t mask = x->counter;
    // The zones still to add; the state itself is left as it is, since the
    // same state goes to several candidates.
    zonesLeft.clear();
    for (const dbm::fed_node_t* z = x->zone.head(); z != nullptr; z = z->next)
        zonesLeft.push_back(&z->zone);
    Candidate* k = findCandidate(choice, mask);
    if (k == nullptr) {
        k = newCandidate(choice, mask);
        internZones(x, newGroup(k, h));
        return;
    }
    Group* g = nullptr;
    uint64_t locations = 0, integers = 0;
    // The handles allow an exact comparison of the discrete parts without interning anything. If
    // the lookup fails, no group is searched and a new one is opened.
    if (storage->lookUp(*x, locations, integers)) {
        const uint32_t key = groupHash(choice, mask, h);
        for (IntrusiveHashNode* n = groupIndex.buckets[groupIndex.bucketOf(key)]; n != nullptr; n = n->next) {
            Group* candidate = groupOf(n);
            if (n->hash != key || candidate->choice != choice || candidate->mask != mask || candidate->entries.empty())
                continue;
            const Entry* first = candidate->entries.front();
            if (first->locationHandle == locations && first->integerHandle == integers) {
                g = candidate;
                break;
            }
        }
    }
    if (g == nullptr) {
        internZones(x, newGroup(k, h));
        return;
    }
    // Compares each stored entry with the zones still to add. If the group holds x <= 3 and the
    // new zone is x <= 5, the entry is released and the zone stays in the list; the other way
    // round, the zone leaves the list and the entry stays. The index i moves on only if nothing
    // was erased at its place.
    for (size_t i = 0; i < g->entries.size();) {
        Entry* r = g->entries[i];
        bool dropped = false;
        for (size_t j = 0; j < zonesLeft.size();) {
            const int32_t rel = storage->dbmZoneRelation(*zonesLeft[j], r);
            if (rel == dbm::relation_superset) {
                storage->release(r);
                g->entries.erase(g->entries.begin() + static_cast<std::ptrdiff_t>(i));
                dropped = true;
                break;
            }
            if (rel == dbm::relation_subset || rel == dbm::relation_equal) {
                zonesLeft.erase(zonesLeft.begin() + static_cast<std::ptrdiff_t>(j));
                continue;
            }
            ++j;
        }
        if (!dropped)
            ++i;
    }
    internZones(x, g);
}

void POBuildSetFilter::internZones(SymbolicState* x, Group* g)
{
    if (zonesLeft.empty())
        return;
    // One pooled state serves all zones added during a put, because an entry holds a single zone
    // while the successor may carry several. The struct in put gives it back.
    if (single == nullptr)
        single = x->system->allocateState();
    x->copyDiscreteTo(*single);
    for (const dbm::shared_dbm_t* z : zonesLeft) {
        single->zone.assignZone(*z);
        g->entries.push_back(storage->intern(single));
    }
}

// Unites a new removal with the one collected so far. A list starting with the delay choice stands
// for every choice except the actions after it; any other list names just its own choices.
// removalMark serves as a membership test and is zero again on return.
void POBuildSetFilter::mergeRemoval(ChoiceList::const_iterator first, ChoiceList::const_iterator last)
{
    if (first == last)
        return;
    if (removal.empty()) {
        removal.assign(first, last);
        return;
    }
    const auto mark = [&](auto from, auto to, uint8_t value) {
        for (; from != to; ++from)
            if (*from >= 0)
                removalMark[actionIndex(*from, actionCount)] = value;
    };
    // Each element of [from, to) not marked yet is marked and added.
    const auto addUnmarked = [&](auto from, auto to, auto add) {
        for (; from != to; ++from) {
            uint8_t& m = removalMark[actionIndex(*from, actionCount)];
            if (m == 0) {
                m = 1;
                add(*from);
            }
        }
    };
    const bool mine = isComplemented(removal);
    const bool theirs = *first == delayChoice;
    const auto rest = theirs ? std::next(first) : first;
    if (mine) {
        // (U \ RX) ∪ (U \ MX) = U \ (RX ∩ MX); (U \ RX) ∪ M = U \ (RX \ M).
        mark(rest, last, 1);
        // With [delay, 1, 2] collected, a new [delay, 2, 3] leaves [delay, 2], while a new plain
        // [2] leaves [delay, 1]. The test a >= 0 keeps the leading delay choice, without which the
        // list would change its meaning.
        removal.remove_if([&](int a) { return a >= 0 && (removalMark[static_cast<uint32_t>(a)] != 0) != theirs; });
        mark(rest, last, 0);
        return;
    }
    if (theirs) {
        // R ∪ (U \ MX) = U \ (MX \ R).
        mark(removal.begin(), removal.end(), 1);
        // With [1] collected and [delay, 1, 2] arriving the result is [delay, 2]: action 1 was to
        // be removed already, so it can no longer be an exception.
        ChoiceList merged{delayChoice};
        addUnmarked(rest, last, [&](int a) { merged.push_back(a); });
        mark(removal.begin(), removal.end(), 0);
        mark(std::next(merged.begin()), merged.end(), 0);
        removal.swap(merged);
        return;
    }
    mark(removal.begin(), removal.end(), 1);
    addUnmarked(first, last, [&](int a) { removal.push_front(a); });
    // The actions just added are in the list by now, so this one pass clears their marks too.
    mark(removal.begin(), removal.end(), 0);
}

// Adds every state reached under the delay choice to the given actions, mask by mask. The list
// must hold actions only: creating a delay candidate here would extend the chain being walked.
void POBuildSetFilter::copyDelayCandidates(const std::vector<int>& actions)
{
    for (int y : actions) {
        for (Candidate* d = delayCandidates; d != nullptr; d = d->nextDelay) {
            Candidate* k = findCandidate(y, d->mask);
            const bool fresh = k == nullptr;
            if (fresh)
                k = newCandidate(y, d->mask);
            for (const Group* s : d->groups) {
                Entry* first = s->entries.front();
                const uint32_t h = storage->hashOf(first);
                Group* t = nullptr;
                // A fresh candidate holds only groups made in this loop, and the groups of d
                // differ in their discrete parts, so a search could find nothing.
                if (!fresh) {
                    const uint32_t key = groupHash(y, d->mask, h);
                    for (IntrusiveHashNode* n = groupIndex.buckets[groupIndex.bucketOf(key)]; n != nullptr;
                         n = n->next) {
                        Group* g = groupOf(n);
                        if (n->hash == key && g->choice == y && g->mask == d->mask && !g->entries.empty() &&
                            storage->sameDiscrete(g->entries.front(), first)) {
                            t = g;
                            break;
                        }
                    }
                }
                if (t == nullptr) {
                    t = newGroup(k, h);
                    // The entries are shared, not copied, so the new group takes its own reference
                    // to each; both groups release theirs separately.
                    for (Entry* e : s->entries) {
                        storage->retain(e);
                        t->entries.push_back(e);
                    }
                } else {
                    mergeGroupInto(t, *s);
                }
            }
        }
    }
}

void POBuildSetFilter::mergeGroupInto(Group* t, const Group& s)
{
    std::vector<Entry*>& c = scratchEntries;
    // Works on a copy of the list, as s still belongs to the delay candidate and must stay whole
    // for the next action.
    c = s.entries;
    for (size_t f = 0; f < t->entries.size() && !c.empty();) {
        Entry* e = t->entries[f];
        bool dropped = false;
        for (size_t j = 0; j < c.size();) {
            const int32_t rel = storage->entryZoneRelation(c[j], e);
            if (rel == dbm::relation_subset) {
                c.erase(c.begin() + static_cast<std::ptrdiff_t>(j));
                continue;
            }
            if (rel == dbm::relation_equal) {
                c.erase(c.begin() + static_cast<std::ptrdiff_t>(j));
                break;
            }
            // The incoming zone strictly includes the stored one, so the stored entry goes; the
            // incoming one stays in c for the remaining entries and is appended at the end.
            if (rel == dbm::relation_superset) {
                storage->release(e);
                t->entries.erase(t->entries.begin() + static_cast<std::ptrdiff_t>(f));
                dropped = true;
                break;
            }
            ++j;
        }
        if (!dropped)
            ++f;
    }
    for (Entry* e : c) {
        storage->retain(e);
        t->entries.push_back(e);
    }
}

// ---- The end of a source ------------------------------------------------------

void POBuildSetFilter::applyRemoval()
{
    if (removal.empty())
        return;
    const bool complemented = isComplemented(removal);
    const auto rest = complemented ? std::next(removal.begin()) : removal.begin();
    for (auto it = rest; it != removal.end(); ++it)
        removalMark[actionIndex(*it, actionCount)] = 1;
    // R = U \ X keeps the actions of X; a finite R removes its actions.
    IntrusiveHashTable::Iterator it;
    it.begin(candidateTable);
    for (IntrusiveHashNode* n = nullptr; it.next(n);) {
        Candidate* k = candidateOf(n);
        // With the removal [delay, 2], candidate 1 is unmarked and dropped while 2 is kept; with
        // plain [2] it is the reverse. Delay candidates pass untouched, as their states may still
        // be needed below.
        if (k->choice >= 0 && (removalMark[static_cast<uint32_t>(k->choice)] != 0) != complemented)
            dropCandidate(k);
    }
    for (auto a = rest; a != removal.end(); ++a)
        removalMark[static_cast<uint32_t>(*a)] = 0;
    if (!complemented || delayCandidates == nullptr)
        return;
    // A complemented removal takes the delay choice away too. The kept actions that no delay
    // successor excluded have not received the delay states yet, so they are copied before the
    // delay candidates go; the pending ones got theirs in put.
    scratchActions.clear();
    for (auto a = rest; a != removal.end(); ++a)
        if (pendingFlag[static_cast<uint32_t>(*a)] == 0)
            scratchActions.push_back(*a);
    std::reverse(scratchActions.begin(), scratchActions.end());
    copyDelayCandidates(scratchActions);
    while (delayCandidates != nullptr) {
        Candidate* d = delayCandidates;
        // The chain is advanced before the drop, since the record then goes to the free list.
        delayCandidates = d->nextDelay;
        dropCandidate(d);
    }
}

// The steps depend on their order: removals first, then the spreading of the delay states, then
// the linking, which needs complete candidates, and last the emptying, which also discards the
// removal list that addDeadlockActions reads.
void POBuildSetFilter::endSource()
{
    SetNode* src = sourceCell == nullptr ? nullptr : *sourceCell;
    if (src == nullptr)
        throw Bug("The observation-set builder reached the end of a source without a source set");
    sourceQueued = false;
    applyRemoval();
    if (delayCandidates != nullptr) {
        // The delay successors are reached under every action they do not
        // exclude: those of the other candidates get them too.
        scratchActions.clear();
        IntrusiveHashTable::Iterator it;
        it.begin(candidateTable);
        for (IntrusiveHashNode* n = nullptr; it.next(n);) {
            const int32_t c = candidateOf(n)->choice;
            // Pending actions already hold the delay states they may have. removalMark keeps an
            // action with candidates under several masks from being listed twice. The actions are
            // gathered first because the copying inserts into the table being scanned.
            if (c < 0 || pendingFlag[static_cast<uint32_t>(c)] != 0 || removalMark[static_cast<uint32_t>(c)] != 0)
                continue;
            removalMark[static_cast<uint32_t>(c)] = 1;
            scratchActions.push_back(c);
        }
        for (int c : scratchActions)
            removalMark[static_cast<uint32_t>(c)] = 0;
        std::reverse(scratchActions.begin(), scratchActions.end());
        if (!scratchActions.empty())
            copyDelayCandidates(scratchActions);
    }
    scratchCandidates.clear();
    IntrusiveHashTable::Iterator it;
    it.begin(candidateTable);
    for (IntrusiveHashNode* n = nullptr; it.next(n);)
        scratchCandidates.push_back(candidateOf(n));
    for (Candidate* k : scratchCandidates)
        linkCandidate(src, k);
    if (!removal.empty())
        graph->addDeadlockActions(src, removal);
    emptyAll();
}

// Hands on a key unless the graph has it queued already, and marks it afterwards. Kind 0 asks for
// a backward evaluation, as POBackPropagateFilter also sends; kind 1 is used for a fresh undecided
// set.
void POBuildSetFilter::queue(SetNode* set, int32_t kind)
{
    out.key = reinterpret_cast<MurnStateSet::StateRecord*>(set);
    out.kind = kind;
    out.transitions.clear();
    if (graph->isQueued(out))
        return;
    if (next != nullptr)
        next->put(&out);
    graph->markQueued(out);
}

// Several candidates may end in decided sets, but one evaluation of the source is enough;
// endSource resets the flag for each source.
void POBuildSetFilter::queueSourceBackward(SetNode* source)
{
    if (sourceQueued)
        return;
    sourceQueued = true;
    queue(source, 0);
}

POBuildSetFilter::SetNode* POBuildSetFilter::createSet(const Candidate& k)
{
    entryLists.clear();
    for (const Group* g : k.groups)
        entryLists.emplace_back(g->entries.begin(), g->entries.end());
    return graph->createSet(entryLists);
}

void POBuildSetFilter::linkCandidate(SetNode* src, Candidate* k)
{
    // The graph labels delay edges with delayEdge, which POBackPropagateFilter::index maps to slot
    // 0.
    const int32_t label = k->choice == delayChoice ? delayEdge : k->choice;
    const auto m = static_cast<uint32_t>(k->mask);
    sameMask.clear();
    graph->collectByMask(k->mask, sameMask);
    candidateGroups.clear();
    for (const Group* g : k->groups)
        candidateGroups.push_back(&g->entries);
    // The mask alone decides such a candidate, so it is never queued for exploration. With goalBit
    // 2 and loseBit 1, mask 4 is winning, mask 2 losing, and mask 6, where both hold, losing.
    const bool goal = goalBit >= 0 && ((m >> goalBit) & 1u) != 0;
    const bool lose = loseBit >= 0 && ((m >> loseBit) & 1u) != 0;
    if (goal || lose) {
        for (SetNode* n : sameMask) {
            if (equality(candidateGroups, n) == dbm::relation_equal) {
                graph->addEdge(src, n, label);
                queueSourceBackward(src);
                return;
            }
        }
        // As in the game of full observation, the losing condition wins
        // over the goal where both hold.
        SetNode* fresh = createSet(*k);
        if (lose)
            graph->setLosing(fresh);
        else
            graph->setWinning(fresh);
        graph->addEdge(src, fresh, label);
        queueSourceBackward(src);
        return;
    }
    // Compares the candidate with the sets of the same mask. Lying within a winning set makes it
    // winning, including a losing set makes it losing. The scan goes on after such a cover is
    // found, because an equal set further on saves creating a new one.
    SetNode* cover = nullptr;
    bool coverWinning = false;
    for (SetNode* n : sameMask) {
        if (graph->isWinning(n)) {
            const int32_t r = coverage(candidateGroups, n, 2);
            if (r == dbm::relation_subset) {
                cover = n;
                coverWinning = true;
            } else if (r == dbm::relation_equal) {
                graph->addEdge(src, n, label);
                queueSourceBackward(src);
                return;
            }
        } else if (graph->isLosing(n)) {
            const int32_t r = coverage(candidateGroups, n, 1);
            if (r == dbm::relation_superset) {
                cover = n;
                coverWinning = false;
            } else if (r == dbm::relation_equal) {
                graph->addEdge(src, n, label);
                queueSourceBackward(src);
                return;
            }
        } else if (equality(candidateGroups, n) == dbm::relation_equal) {
            graph->addEdge(src, n, label);
            if (cover != nullptr)
                queueSourceBackward(src);
            return;
        }
    }
    SetNode* fresh = createSet(*k);
    // A covered set takes its verdict and a link to the covering set at once and is not explored;
    // the source is evaluated again instead. Only an undecided set gets a forward key.
    if (cover != nullptr) {
        if (coverWinning) {
            graph->setWinning(fresh);
            graph->setWinningCover(fresh, cover);
        } else {
            graph->setLosing(fresh);
            graph->setLosingCover(fresh, cover);
        }
        queueSourceBackward(src);
    } else {
        queue(fresh, 1);
    }
    graph->addEdge(src, fresh, label);
}

void POBuildSetFilter::emptyAll()
{
    // Clears just the flags that were set, then detaches the delay chain, whose records are about
    // to become reusable.
    for (int p : pending)
        pendingFlag[static_cast<uint32_t>(p)] = 0;
    pending.clear();
    delayCandidates = nullptr;
    IntrusiveHashTable::Iterator it;
    it.begin(candidateTable);
    for (IntrusiveHashNode* n = nullptr; it.next(n);)
        dropCandidate(candidateOf(n));
    groupIndex.clear();
    removal.clear();
}

// ---- Comparing candidates and sets ---------------------------------------------

std::vector<POBuildSetFilter::CandidateView> POBuildSetFilter::candidates() const
{
    std::vector<CandidateView> all;
    IntrusiveHashTable::Iterator it;
    it.begin(candidateTable);
    for (IntrusiveHashNode* n = nullptr; it.next(n);) {
        const Candidate* k = candidateOf(n);
        CandidateView v{k->choice, k->mask, {}};
        for (const Group* g : k->groups)
            v.groups.push_back(g->entries);
        all.push_back(std::move(v));
    }
    return all;
}

// The result points into k, which has to outlive it.
POBuildSetFilter::GroupList POBuildSetFilter::groupsOf(const CandidateView& k) const
{
    GroupList l;
    for (const auto& g : k.groups)
        l.push_back(&g);
    return l;
}

const POBuildSetFilter::GroupList& POBuildSetFilter::groupsOf(SetNode* set)
{
    size_t count = 0;
    for (const POMurnSetGraph::Group& g : set->groups) {
        if (setGroupStore.size() <= count)
            setGroupStore.emplace_back();
        std::vector<Entry*>& into = setGroupStore[count++];
        into.assign(g.begin(), g.end());
    }
    // The pointers are taken only once the store has stopped growing. The list is scratch: the
    // next call for another set overwrites it.
    setGroups.clear();
    for (size_t i = 0; i < count; ++i)
        setGroups.push_back(&setGroupStore[i]);
    return setGroups;
}

int32_t POBuildSetFilter::equality(const CandidateView& k, SetNode* set) { return equality(groupsOf(k), set); }

int32_t POBuildSetFilter::coverage(const CandidateView& k, SetNode* set, int type)
{
    return coverage(groupsOf(k), set, type);
}

namespace {

/// The first entry of the first group that has one, or null.
template <class Groups>
const POMurnStateStorage::Entry* firstEntry(const Groups& groups) noexcept
{
    for (const auto& g : groups) {
        if constexpr (std::is_pointer_v<std::decay_t<decltype(g)>>) {
            if (!g->empty())
                return g->front();
        } else {
            if (!g.empty())
                return g.front();
        }
    }
    return nullptr;
}

} // namespace

// A cheap test by hash before groups are copied or zones decoded. The first group of the scanned
// side needs a partner on the other side; if no hash agrees, the comparison must fail. True only
// means that it is worth making.
bool POBuildSetFilter::setMayMeet(SetNode* set, const GroupList& mine, bool setScanned) const
{
    if (setScanned) {
        const Entry* first = firstEntry(set->groups);
        if (first == nullptr)
            return true;
        const uint32_t h = storage->hashOf(first);
        for (const std::vector<Entry*>* g : mine)
            if (!g->empty() && storage->hashOf(g->front()) == h)
                return true;
        return false;
    }
    const Entry* first = firstEntry(mine);
    if (first == nullptr)
        return true;
    const uint32_t h = storage->hashOf(first);
    for (const POMurnSetGraph::Group& g : set->groups)
        if (!g.empty() && storage->hashOf(g.front()) == h)
            return true;
    return false;
}

int32_t POBuildSetFilter::equality(const GroupList& mine, SetNode* set)
{
    if (!setMayMeet(set, mine, true))
        return dbm::relation_different;
    const GroupList& theirs = groupsOf(set);
    // Equal counts matter because compareGroups checks the scanned side only: a group of the
    // candidate without a partner would go unnoticed.
    if (mine.size() != theirs.size())
        return dbm::relation_different;
    return compareGroups(mine, theirs) == dbm::relation_equal ? dbm::relation_equal : dbm::relation_different;
}

// Type 2 asks whether the candidate lies within the set, any other type whether it includes the
// set. Relations that do not fit the question come back as different.
int32_t POBuildSetFilter::coverage(const GroupList& mine, SetNode* set, int type)
{
    // The side with fewer groups is scanned: each of its groups must meet
    // one of the same discrete part on the other side that includes it.
    const bool within = type == 2;
    // Within: the candidate's groups are scanned against the set's; else
    // the set's against the candidate's.
    if (!setMayMeet(set, mine, !within))
        return dbm::relation_different;
    const GroupList& theirs = groupsOf(set);
    const GroupList& small = within ? mine : theirs;
    const GroupList& large = within ? theirs : mine;
    if (small.size() > large.size())
        return dbm::relation_different;
    const int32_t r = compareGroups(large, small);
    if (r == dbm::relation_different)
        return r;
    // Equal groups alone do not make equal sets: a candidate with one group equal to one of the
    // set's two groups is reported as a subset.
    if (r == dbm::relation_equal && small.size() == large.size())
        return dbm::relation_equal;
    return within ? dbm::relation_subset : dbm::relation_superset;
}

// Looks up each scanned group among the indexed ones by discrete part. The result is equal if all
// pairs are equal, subset if at least one scanned group is strictly smaller, and different as soon
// as one has no partner or is not included.
int32_t POBuildSetFilter::compareGroups(const GroupList& indexed, const GroupList& scanned)
{
    compareRecords.clear();
    // The index links nodes that lie inside these records, so the vector must not reallocate while
    // they are being inserted.
    compareRecords.reserve(indexed.size());
    for (const std::vector<Entry*>* g : indexed) {
        if (g->empty())
            continue;
        CompareRecord& r = compareRecords.emplace_back();
        r.link.next = nullptr;
        r.link.hash = storage->hashOf(g->front());
        r.group = g;
        compareIndex.insert(&r.link);
    }
    int32_t result = dbm::relation_equal;
    for (const std::vector<Entry*>* s : scanned) {
        if (s->empty())
            continue;
        const Entry* first = s->front();
        const uint32_t h = storage->hashOf(first);
        const std::vector<Entry*>* match = nullptr;
        for (IntrusiveHashNode* n = compareIndex.buckets[compareIndex.bucketOf(h)]; n != nullptr; n = n->next) {
            // The cast relies on link being the first member of CompareRecord.
            const auto* r = reinterpret_cast<const CompareRecord*>(n);
            if (n->hash == h && storage->sameDiscrete(r->group->front(), first)) {
                match = r->group;
                break;
            }
        }
        const int32_t rel = match == nullptr ? dbm::relation_different : relationByZones(*s, *match);
        if (rel == dbm::relation_subset) {
            result = dbm::relation_subset;
        } else if (rel != dbm::relation_equal) {
            result = dbm::relation_different;
            break;
        }
    }
    // Reached after an early break as well; the index must be empty before the next call reuses
    // the records it points to.
    compareIndex.clear();
    return result;
}

// Relates a to b in that order, so compareGroups passes the scanned group first. Zones are decoded
// into the two scratch federations only when the entry lists differ.
int32_t POBuildSetFilter::relationByZones(const std::vector<Entry*>& a, const std::vector<Entry*>& b)
{
    // Equal zones of one discrete part are one entry: the same entries are
    // equal groups without a zone decoded.
    if (a.size() == b.size() &&
        std::all_of(a.begin(), a.end(), [&](Entry* e) { return std::find(b.begin(), b.end(), e) != b.end(); }))
        return dbm::relation_equal;
    const auto d = static_cast<uint32_t>(dimension);
    const auto load = [&](dbm::fed_t& fed, const std::vector<Entry*>& entries) {
        fed.clearWithDimension(d);
        for (Entry* e : entries) {
            dbm::shared_dbm_t z(d);
            storage->loadZone(z, e);
            if (!z.isEmpty())
                fed.addZoneInFront(z);
        }
    };
    load(fedA, a);
    load(fedB, b);
    return fedA.relationByZones(fedB);
}

} // namespace murn

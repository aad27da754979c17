// POBuildSetFilter: turns the successors that leave an observation set into
// the set's successor sets in the observation-set graph.
//
// While one set (the source, read through the game filter's cell) is
// explored, the builder receives every murn::POSuccessor whose mask is not
// the source's. It groups them by (choice, mask) into candidates; within a
// candidate the stored states (entries of the PO state storage, one
// reference each) are grouped by discrete part, and a zone included in one
// already listed is dropped, one that includes listed ones releases them.
// Delay successors (lists [-2, X...]) are reached under the delay choice and
// under every action that no delay successor excludes; the builder keeps
// the actions they excluded so far (pending) and copies the delay
// candidates to an action's candidates when it turns out not to be
// excluded. Removal messages ([-3, ...]) accumulate the choices the
// exploration takes off the source.
//
// At the end of the source (a null item) the removal list is applied and
// each candidate is matched against the sets of its mask: an equal set gets
// an edge from the source labelled with the choice (-1 for delay); a
// candidate inside a winning set or including a losing one becomes a new
// set with that verdict and cover; a candidate whose mask holds the goal or
// the losing bit (the job's last two property entries) becomes a winning or
// losing set (losing when it holds both); any other new set is queued for forward exploration. Whenever
// the source may now be decided it is queued for back-propagation (once per
// end of source). The removed choices are stored on the source, and every
// candidate, with its entry references, is dropped.
//
// Output: murn::waitingkey_t {set, kind 1 forward / 0 backward}, each passed
// only when the set is not queued in that direction yet, and then marked.
//
// Records (candidates and groups) and every scratch list are kept for reuse,
// so a warm builder allocates only for entries the storage did not hold and
// for the sets and edges it adds to the graph. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/intrusive_hash_table.h"
#include "dbm/fed.h"
#include "engine/pipeline/filter.h"
#include "games/murn_state_set.h"
#include "games/po/po_items.h"
#include "games/po/po_set_graph.h"
#include "games/po/po_state_storage.h"

class SymbolicState;

namespace murn {

class POBuildSetFilter : public pipeline::AbstractFilter<POSuccessor, waitingkey_t> {
public:
    using Entry = POMurnStateStorage::Entry;
    using SetNode = POMurnSetGraph::SetNode;

    POBuildSetFilter();
    ~POBuildSetFilter() override;

    /// "murn:POMURNSETGRAPH", "murn:POMURNSTATESTORAGE" (owned by shared
    /// pointers: else std::bad_weak_ptr), "verifier:SYSTEM" (dimension and
    /// action count), "verifier:JOB" (goal bit k - 1, losing bit k - 2 for
    /// k property entries; Bug for a goal bit above 31). Nothing is
    /// forwarded.
    void set(const char* key, void* value) override;
    /// Sizes the per-action marks.
    void prepare() override;
    /// Drops what the current source collected and frees the marks.
    void clear() override;
    /// A successor (its state is taken and recycled), or null for the end
    /// of the source. True.
    bool put(POSuccessor* item) override;

    /// The cell holding the set under exploration (the game filter's).
    void setSourceCell(SetNode* const* cell) noexcept { sourceCell = cell; }

    /// What a candidate holds, for reports and tests.
    struct CandidateView {
        int32_t choice;
        int32_t mask;
        /// The entries of each group, in order.
        std::vector<std::vector<Entry*>> groups;
    };
    /// Every candidate, in table order.
    std::vector<CandidateView> candidates() const;
    /// The actions excluded by the delay successors so far, and the
    /// removal list.
    const std::vector<int>& pendingActions() const noexcept { return pending; }
    const ChoiceList& removalList() const noexcept { return removal; }

    /// 3 when the candidate's groups equal the set's (group by group,
    /// zone by zone), else 0.
    int32_t equality(const CandidateView& candidate, SetNode* set);
    /// The coverage of the candidate by the set: type 2 asks whether the
    /// candidate lies within the set (answers 2, or 3 when equal), type 1
    /// whether it includes the set (1, or 3); 0 when not shown.
    int32_t coverage(const CandidateView& candidate, SetNode* set, int type);

private:
    struct Group {
        /// Group index link: hash of (choice, mask, discrete hash).
        IntrusiveHashNode link;
        int32_t choice;
        int32_t mask;
        std::vector<Entry*> entries;
    };
    struct Candidate {
        IntrusiveHashNode link; // hash of (choice, mask)
        int32_t choice;
        int32_t mask;
        std::vector<Group*> groups;
        Candidate* nextDelay;
    };
    /// A group of either side of a comparison.
    using GroupList = std::vector<const std::vector<Entry*>*>;
    struct CompareRecord {
        IntrusiveHashNode link; // hash of the group's first entry
        const std::vector<Entry*>* group;
    };

    static Candidate* candidateOf(IntrusiveHashNode* n) noexcept { return reinterpret_cast<Candidate*>(n); }
    static Group* groupOf(IntrusiveHashNode* n) noexcept { return reinterpret_cast<Group*>(n); }

    /// A free record, or a new one.
    template <class T>
    static T* reuse(std::vector<std::unique_ptr<T>>& records, std::vector<T*>& free);
    Candidate* findCandidate(int32_t choice, int32_t mask) const;
    Candidate* newCandidate(int32_t choice, int32_t mask);
    Group* newGroup(Candidate* candidate, uint32_t discreteHash);
    /// Releases the candidate's entries and takes it out of both tables
    /// (not out of the delay list).
    void dropCandidate(Candidate* candidate);
    /// Adds the zones of the state (hash h) to the candidate (c, mask).
    void addState(SymbolicState* state, uint32_t h, int32_t choice);
    /// Interns each zone left of the state into the group.
    void internZones(SymbolicState* state, Group* group);
    /// Merges a removal list (without its -3) into the accumulated one.
    void mergeRemoval(ChoiceList::const_iterator first, ChoiceList::const_iterator last);
    /// Copies every delay candidate to the candidates of the actions.
    void copyDelayCandidates(const std::vector<int>& actions);
    void mergeGroupInto(Group* target, const Group& source);
    /// Applies the removal list to the candidates.
    void applyRemoval();
    /// The end of the source: links, creates and queues.
    void endSource();
    void linkCandidate(SetNode* source, Candidate* candidate);
    void queue(SetNode* set, int32_t kind);
    void queueSourceBackward(SetNode* source);
    SetNode* createSet(const Candidate& candidate);
    /// Empties everything collected for the source.
    void emptyAll();

    int32_t equality(const GroupList& mine, SetNode* set);
    int32_t coverage(const GroupList& mine, SetNode* set, int type);
    /// A necessary condition of a comparison, read off the first entries:
    /// the first group of one side (the set's when setScanned) has a group
    /// of the same discrete hash on the other side.
    bool setMayMeet(SetNode* set, const GroupList& mine, bool setScanned) const;
    /// The groups of a set, into setGroups.
    const GroupList& groupsOf(SetNode* set);
    GroupList groupsOf(const CandidateView& candidate) const;
    /// 3 when every scanned group meets an indexed group of the same
    /// discrete part with an equal zone set, 2 when each such pair has the
    /// scanned group within the indexed one (zone by zone), else 0.
    int32_t compareGroups(const GroupList& indexed, const GroupList& scanned);
    int32_t relationByZones(const std::vector<Entry*>& a, const std::vector<Entry*>& b);

    std::shared_ptr<POMurnSetGraph> graph;
    std::shared_ptr<POMurnStateStorage> storage;
    SetNode* const* sourceCell = nullptr;
    int32_t goalBit = -1;
    int32_t loseBit = -1;
    uint32_t actionCount = 0;
    int32_t dimension = 1;

    std::vector<int> pending;
    std::vector<uint8_t> pendingFlag;
    ChoiceList removal;
    std::vector<uint8_t> removalMark;

    IntrusiveHashTable candidateTable;
    Candidate* delayCandidates = nullptr;
    IntrusiveHashTable groupIndex;
    IntrusiveHashTable compareIndex;

    /// Every record made, and those free for reuse.
    std::vector<std::unique_ptr<Candidate>> candidateRecords;
    std::vector<Candidate*> freeCandidates;
    std::vector<std::unique_ptr<Group>> groupRecords;
    std::vector<Group*> freeGroups;
    /// Scratch: the zones of a state still to add, the actions of a copy,
    /// the sets of a mask, the groups of a set, compared federations.
    std::vector<const dbm::shared_dbm_t*> zonesLeft;
    std::vector<int> scratchActions;
    std::vector<int> newPending;
    std::vector<Entry*> scratchEntries;
    std::vector<SetNode*> sameMask;
    std::vector<std::vector<Entry*>> setGroupStore;
    GroupList setGroups;
    GroupList candidateGroups;
    std::vector<CompareRecord> compareRecords;
    std::vector<Candidate*> scratchCandidates;
    POMurnSetGraph::EntryLists entryLists;
    dbm::fed_t fedA;
    dbm::fed_t fedB;
    /// A copy of the successor being added, one zone at a time (null
    /// between puts).
    SymbolicState* single = nullptr;
    bool sourceQueued = false;
    waitingkey_t out;
};

} // namespace murn

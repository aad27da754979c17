/*
 * Keeps the states met while one set is explored and works out which choices of an arriving state
 * are still new. A choice list is either finite or, with delayChoice in front, means every choice
 * except the actions that follow. add subtracts what the including nodes know, then makes a node
 * or extends the equal one. The set operations share the scratch array, which each must leave at
 * all 1 for the next. With recording on, add also files labelled moves, and cyclicChoices searches
 * them for cycles. The storage and the System must be set before states are added.
 */
#include "games/po/po_pw_list.h"

#include <algorithm>
#include <string>

#include "base/exceptions.h"
#include "engine/pipeline/keys.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace murn {

namespace keys = pipeline::keys;

POStatePWList::~POStatePWList() { clearAll(); }

void POStatePWList::prepare() { scratch.assign(n, 1); }

void POStatePWList::set(const char* key, void* value)
{
    if (key == keys::murn::POMURNSTATESTORAGE) {
        storage = static_cast<POMurnStateStorage*>(value)->shared_from_this();
    } else if (key == keys::SYSTEM && value != nullptr) {
        // A negative action count is taken as 0. The two bit arrays have one slot more than there
        // are actions, because slot 0 stands for the delay choice.
        n = static_cast<uint32_t>(std::max(static_cast<System*>(value)->actionCount, 0));
        scratch.assign(n, 1);
        takenBits.assign(n + 1, 0);
        leftBits.assign(n + 1, 0);
    }
}

uint32_t POStatePWList::index(int a) const
{
    if (a < 0 || static_cast<uint32_t>(a) >= n)
        throw Bug("The choice " + std::to_string(a) + " is not an action index below " + std::to_string(n));
    return static_cast<uint32_t>(a);
}

void POStatePWList::mark(ChoiceList::const_iterator first, ChoiceList::const_iterator last)
{
    for (; first != last; ++first)
        scratch[index(*first)] = 0;
}

void POStatePWList::unmark(ChoiceList::const_iterator first, ChoiceList::const_iterator last)
{
    // Values outside the range are skipped here, whereas mark raises Bug for them.
    for (; first != last; ++first)
        if (*first >= 0 && static_cast<uint32_t>(*first) < n)
            scratch[static_cast<uint32_t>(*first)] = 1;
}

POStatePWList::Node* POStatePWList::newNode(Entry* entry, uint32_t hash)
{
    Node* node = new Node;
    node->link.next = nullptr;
    node->link.hash = hash;
    node->entry = entry;
    node->members.assign(n, 0);
    return node;
}

void POStatePWList::freeNode(Node* node) noexcept
{
    if (node->entry != nullptr)
        storage->release(node->entry);
    delete node;
}

void POStatePWList::clearAll()
{
    // The moves hold plain node pointers, so they are dropped before the nodes are freed.
    moves.clear();
    labels.clear();
    moveSource = nullptr;
    IntrusiveHashTable::Iterator it;
    it.begin(nodes);
    for (IntrusiveHashNode* e = nullptr; it.next(e);) {
        nodes.remove(e);
        freeNode(fromLink(e));
    }
}

POStatePWList::Node* POStatePWList::insertEntry(Entry* entry)
{
    Node* node = newNode(entry, storage->hashOf(entry));
    storage->retain(entry);
    // With all bytes 0 and the flag set there are no exceptions, so every choice counts as known.
    node->complemented = true;
    node->pending.push_back(delayChoice);
    nodes.insert(&node->link);
    return node;
}

bool POStatePWList::contains(const Node* node, int action) const
{
    return action == delayChoice ? node->complemented : knows(node, action);
}

void POStatePWList::setMember(Node* node, int action, bool value)
{
    if (action == delayChoice) {
        node->complemented = value;
        return;
    }
    // The value is the byte, not membership: on a complemented node a byte of 1 makes the action
    // an exception, and contains then answers false.
    uint8_t& byte = node->members[index(action)];
    if ((byte != 0) == value)
        return;
    byte = value ? 1 : 0;
    // The known list keeps listing exactly the actions whose byte is 1.
    if (value)
        node->known.push_front(action);
    else
        node->known.remove(action);
}

SymbolicState* POStatePWList::makeState(Node* node) { return storage->makeState(node->entry); }

void POStatePWList::subtractKnown(Node* node, ChoiceList& l)
{
    if (!isComplemented(l)) {
        l.remove_if([&](int a) { return knows(node, a); });
        return;
    }
    const auto rest = std::next(l.begin());
    mark(rest, l.end());
    if (!node->complemented) {
        // (U \ R) \ K = U \ (R ∪ K).
        for (int a : node->known) {
            if (!marked(a)) {
                scratch[index(a)] = 0;
                l.insert(std::next(l.begin()), a);
            }
        }
        // The start is taken afresh because the new exceptions were inserted in front of rest,
        // which would miss them.
        unmark(std::next(l.begin()), l.end());
        return;
    }
    // (U \ R) \ (U \ X) = X \ R.
    ChoiceList left;
    for (int a : node->known)
        if (!marked(a))
            left.push_back(a);
    // This must come before the swap, which moves the marked elements out of l.
    unmark(rest, l.end());
    l.swap(left);
}

void POStatePWList::restrictPending(Node* node, const ChoiceList& x)
{
    ChoiceList& p = node->pending;
    if (p.empty() || x.empty())
        return;
    const bool xAll = isComplemented(x);
    const auto xFirst = xAll ? std::next(x.begin()) : x.begin();
    if (!isComplemented(p)) {
        // P \ X, or P ∩ Y when X = U \ Y.
        mark(xFirst, x.end());
        p.remove_if([&](int a) { return marked(a) != xAll; });
        unmark(xFirst, x.end());
        return;
    }
    const auto q = std::next(p.begin());
    mark(q, p.end());
    if (!xAll) {
        // (U \ Q) \ X = U \ (Q ∪ X).
        for (auto it = xFirst; it != x.end(); ++it) {
            // Marking each action as it is appended also keeps duplicates out: Q = {1} and X = {1,
            // 3} give the exceptions {1, 3}.
            if (!marked(*it)) {
                scratch[index(*it)] = 0;
                p.push_back(*it);
            }
        }
        unmark(std::next(p.begin()), p.end());
        return;
    }
    // (U \ Q) \ (U \ Y) = Y \ Q.
    ChoiceList left;
    for (auto it = xFirst; it != x.end(); ++it) {
        if (!marked(*it)) {
            scratch[index(*it)] = 0;
            left.push_back(*it);
        }
    }
    // Both lists were marked, so both are unmarked. For Q = {1} and Y = {1, 3} the pending list
    // becomes {3}, without the delay choice, since X contains it too.
    unmark(std::next(p.begin()), p.end());
    unmark(left.begin(), left.end());
    p.swap(left);
}

void POStatePWList::restrictAll(const ChoiceList& list)
{
    if (list.empty())
        return;
    // The rest may itself be complemented, in which case all choices but the listed ones are
    // taken. Known sets stay as they are, so a removed choice still counts as known and a later
    // add does not make it pending again.
    ChoiceList rest(std::next(list.begin()), list.end());
    forEachNode([&](Node* node) { restrictPending(node, rest); });
}

void POStatePWList::extend(Node* node, ChoiceList& l)
{
    if (!isComplemented(l)) {
        if (!node->complemented) {
            // Each new action gets its byte and goes in front of the known list.
            l.remove_if([&](int a) {
                uint8_t& byte = node->members[index(a)];
                // subtractKnown has already taken out the known actions, so a byte found set here
                // means a duplicate within the list.
                if (byte != 0)
                    return true;
                byte = 1;
                node->known.push_front(a);
                return false;
            });
            // Pending is finite here, being a subset of a finite known set, so splicing at the
            // front cannot displace a delay choice.
            node->pending.splice(node->pending.begin(), l);
            return;
        }
        // Known = U \ X: the actions of L leave the exceptions.
        l.remove_if([&](int a) {
            uint8_t& byte = node->members[index(a)];
            if (byte == 0)
                return true;
            byte = 0;
            return false;
        });
        // The bytes were cleared above; this brings the exception list back in step with them.
        node->known.remove_if([&](int a) { return node->members[index(a)] == 0; });
        if (!isComplemented(node->pending)) {
            node->pending.splice(node->pending.begin(), l);
            return;
        }
        // (U \ Q) ∪ L = U \ (Q \ L).
        mark(l.begin(), l.end());
        node->pending.remove_if([&](int a) { return a != delayChoice && marked(a); });
        unmark(l.begin(), l.end());
        return;
    }
    // L = U \ R with R ⊇ K (the node's known set, finite here, was taken
    // from L): known becomes K ∪ (U \ R) = U \ (R \ K), pending P ∪ (U \ R)
    // = U \ (R \ P).
    const auto r = std::next(l.begin());
    ChoiceList& p = node->pending;
    mark(p.begin(), p.end());
    ChoiceList pending{delayChoice};
    for (auto it = r; it != l.end(); ++it) {
        if (!marked(*it)) {
            scratch[index(*it)] = 0;
            pending.push_back(*it);
        }
    }
    unmark(p.begin(), p.end());
    unmark(std::next(pending.begin()), pending.end());

    // The bytes change meaning from known to exception, so the old ones are cleared before the
    // exceptions are set.
    for (int a : node->known)
        node->members[index(a)] = 0;
    mark(node->known.begin(), node->known.end());
    std::list<int> exceptions;
    for (auto it = r; it != l.end(); ++it) {
        if (!marked(*it)) {
            scratch[index(*it)] = 0;
            exceptions.push_back(*it);
            node->members[index(*it)] = 1;
        }
    }
    unmark(node->known.begin(), node->known.end());
    unmark(exceptions.begin(), exceptions.end());
    node->known.swap(exceptions);
    node->complemented = true;
    p.swap(pending);
}

POStatePWList::Node* POStatePWList::add(POSuccessor* successor)
{
    SymbolicState* s = successor->state;
    // The state is taken out of the successor at once, and giveBack recycles it on every way out,
    // exceptions included.
    successor->state = nullptr;
    const RecycleOnExit giveBack{s};

    if (isRemoval(successor->actions)) {
        restrictAll(successor->actions);
        return nullptr;
    }
    // A copy is worked on, because the steps below consume the list.
    ChoiceList l = successor->actions;
    const bool record = recording && moveSource != nullptr;
    const uint32_t h = POMurnStateStorage::stateHash(*s);
    Node* equal = nullptr;
    // The discrete part is looked up once; a part never stored is in no node.
    uint64_t locations = 0, integers = 0;
    const bool stored = storage->lookUp(*s, locations, integers);
    for (IntrusiveHashNode* e = stored ? nodes.buckets[nodes.bucketOf(h)] : nullptr; e != nullptr; e = e->next) {
        // States of different hashes can share a bucket, so the stored hash is compared before the
        // costlier zone relation.
        if (e->hash != h)
            continue;
        Node* node = fromLink(e);
        const int32_t r = storage->relationWithHandles(s, locations, integers, node->entry);
        if ((r & dbm::relation_subset) == 0)
            continue;
        // The bits are taken before the subtraction, so the move is labelled with the difference.
        // If l is {0, 2} and the node knows 2, the move to it carries 2 and l keeps {0}.
        if (record)
            choiceBits(l, takenBits.data());
        subtractKnown(node, l);
        if (record)
            recordMove(node, takenBits.data(), &l);
        // The walk goes on after an equal node, as a node with a larger zone may cover more of the
        // remaining choices.
        if (r == dbm::relation_equal)
            equal = node;
        if (l.empty())
            return nullptr;
    }

    if (equal == nullptr) {
        Node* node = newNode(nullptr, h);
        try {
            node->complemented = isComplemented(l);
            for (auto it = node->complemented ? std::next(l.begin()) : l.begin(); it != l.end(); ++it) {
                uint8_t& byte = node->members[index(*it)];
                if (byte == 0) {
                    byte = 1;
                    node->known.push_back(*it);
                }
            }
            // A finite list is rebuilt from the known list, so that duplicates do not become
            // pending twice.
            if (!node->complemented)
                l.assign(node->known.begin(), node->known.end());
            Entry* entry = storage->find(s);
            if (entry != nullptr) {
                // An entry already stored is shared and needs a reference for this node, which
                // freeNode later releases.
                storage->retain(entry);
            } else {
                entry = storage->encode(s);
                storage->link(entry, h);
            }
            node->entry = entry;
        } catch (...) {
            // The node is not in the table and its entry is still null, so a plain delete
            // suffices.
            delete node;
            throw;
        }
        if (record) {
            choiceBits(l, takenBits.data());
            recordMove(node, takenBits.data(), nullptr);
        }
        node->pending.swap(l);
        node->flags = waiting;
        nodes.insert(&node->link);
        return node;
    }
    // The move must be filed before extend, which changes the list or splices its elements away.
    if (record) {
        choiceBits(l, takenBits.data());
        recordMove(equal, takenBits.data(), nullptr);
    }
    extend(equal, l);
    // A node that already waits is not returned again; its new choices have joined the pending
    // list, where its coming exploration finds them.
    if ((equal->flags & waiting) != 0)
        return nullptr;
    equal->flags |= waiting;
    return equal;
}

void POStatePWList::setRecording(bool on)
{
    recording = on;
    moves.clear();
    labels.clear();
    moveSource = nullptr;
    takenBits.assign(n + 1, 0);
    leftBits.assign(n + 1, 0);
}

void POStatePWList::choiceBits(const ChoiceList& list, uint8_t* bits) const
{
    const bool complemented = isComplemented(list);
    // With 3 actions, the list of all but action 1 gives 1, 1, 0, 1, and the finite list {0, 2}
    // gives 0, 1, 0, 1.
    std::fill(bits, bits + n + 1, complemented ? 1 : 0);
    for (auto it = complemented ? std::next(list.begin()) : list.begin(); it != list.end(); ++it)
        bits[index(*it) + 1] = complemented ? 0 : 1;
}

void POStatePWList::recordMove(Node* to, const uint8_t* taken, const ChoiceList* left)
{
    if (left != nullptr)
        choiceBits(*left, leftBits.data());
    // Each move gets a row of n + 1 bytes, kept as an offset because resizing labels may relocate
    // the bytes.
    const size_t at = labels.size();
    bool any = false;
    labels.resize(at + n + 1);
    for (uint32_t k = 0; k <= n; ++k) {
        const bool in = taken[k] != 0 && (left == nullptr || leftBits[k] == 0);
        labels[at + k] = in ? 1 : 0;
        any |= in;
    }
    if (!any) {
        // A move under no choice cannot be part of a cycle, so its row is withdrawn.
        labels.resize(at);
        return;
    }
    moves.push_back(Move{moveSource, to, at});
}

void POStatePWList::cyclicChoices(std::vector<uint8_t>& cyclic)
{
    cyclic.assign(n + 1, 0);
    if (moves.empty())
        return;
    walkNodes.clear();
    // Nodes are numbered in the order the moves first name them; an order below 0 means not yet
    // numbered.
    const auto place = [&](Node* node) {
        if (node->order < 0) {
            node->order = static_cast<int32_t>(walkNodes.size());
            walkNodes.push_back(node);
        }
        return static_cast<uint32_t>(node->order);
    };
    for (const Move& m : moves) {
        place(m.from);
        place(m.to);
    }
    const auto v = static_cast<uint32_t>(walkNodes.size());
    // The moves by source, as offsets into walkMoves.
    firstMove.assign(v + 1, 0);
    // For moves with the sources 0, 0, 1 the counts are 0, 2, 1 and the sums 0, 2, 3, so the moves
    // of node 0 fill places 0 and 1 and that of node 1 place 2.
    for (const Move& m : moves)
        ++firstMove[static_cast<uint32_t>(m.from->order) + 1];
    for (uint32_t k = 0; k < v; ++k)
        firstMove[k + 1] += firstMove[k];
    cursor.assign(firstMove.begin(), firstMove.end() - 1);
    walkMoves.resize(moves.size());
    for (uint32_t i = 0; i < moves.size(); ++i)
        walkMoves[cursor[static_cast<uint32_t>(moves[i].from->order)]++] = i;

    // Each choice gets its own depth-first walk that follows only moves labelled with it, and
    // stops at the first cycle. The explicit stack avoids recursion on long paths.
    for (uint32_t k = 0; k <= n; ++k) {
        colour.assign(v, 0); // 0 unseen, 1 on the walk, 2 done
        for (uint32_t start = 0; start < v && cyclic[k] == 0; ++start) {
            if (colour[start] != 0)
                continue;
            walkStack.clear();
            walkStack.push_back(start);
            colour[start] = 1;
            // The cursor is reset whenever a node is entered, as the sorting above and earlier
            // walks have advanced it.
            cursor[start] = firstMove[start];
            while (!walkStack.empty() && cyclic[k] == 0) {
                const uint32_t at = walkStack.back();
                if (cursor[at] == firstMove[at + 1]) {
                    colour[at] = 2;
                    walkStack.pop_back();
                    continue;
                }
                const Move& m = moves[walkMoves[cursor[at]++]];
                if (labels[m.label + k] == 0)
                    continue;
                const auto to = static_cast<uint32_t>(m.to->order);
                // Reaching a node still on the walk closes a cycle, and a move from a node to
                // itself counts as one. A node that is done is skipped, since everything reachable
                // from it has been searched.
                if (colour[to] == 1) {
                    cyclic[k] = 1;
                } else if (colour[to] == 0) {
                    colour[to] = 1;
                    cursor[to] = firstMove[to];
                    walkStack.push_back(to);
                }
            }
        }
    }
    // The numbers are taken back because place would otherwise trust stale ones in the next call.
    for (Node* node : walkNodes)
        node->order = -1;
}

} // namespace murn

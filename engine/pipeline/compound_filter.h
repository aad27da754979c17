// Compound filters: a filter that owns the stages it is made of.
//
// The head of every search is a compound: its constructor creates its stages
// (by name, through the model checker's component registry) and adds them as
// members, its prepare wires them into a chain, and its put drives them. The
// compound owns its members and deletes them when it is destroyed; connect
// between members never transfers ownership.
//
// add pushes a member at the front of the member list, so every walk over
// the list visits the members in the reverse order of their addition: added
// a, b, c, they are prepared, cleared, set and destroyed in the order c, b, a.
// The default prepare, clear and set forward to every member; a derived
// compound that handles a key itself decides whether to do so before or after
// forwarding, or to keep the key from its members.
//
// Destruction order: the derived compound's own fields, then the members,
// then the adapter of the generator side.
//
// The list's nodes are allocated by add, while the pipeline is assembled; the
// walks allocate nothing.
#pragma once

#include "engine/pipeline/filter.h"

#include <forward_list>

namespace pipeline {

/// The members of a compound, most recently added first; each member is
/// owned and deleted through its virtual destructor.
using MemberList = std::forward_list<Connectable*>;

/// prepare on every member, in list order.
inline void forwardPrepare(const MemberList& members)
{
    for (Connectable* member : members)
        member->prepare();
}

/// clear on every member, in list order.
inline void forwardClear(const MemberList& members)
{
    for (Connectable* member : members)
        member->clear();
}

/// set with the same key and value on every member, in list order.
inline void forwardSet(const MemberList& members, const char* key, void* value)
{
    for (Connectable* member : members)
        member->set(key, value);
}

/// Deletes every member, in list order, and empties the list. Each member is
/// unlinked before it is deleted, so the list never holds a deleted member.
inline void forwardDestroy(MemberList& members) noexcept
{
    while (!members.empty()) {
        Connectable* member = members.front();
        members.pop_front();
        delete member;
    }
}

template <class A, class B>
class CompoundFilter : public AbstractFilter<A, B>
{
public:
    ~CompoundFilter() override { forwardDestroy(members); }

    void prepare() override { forwardPrepare(members); }
    void clear() override { forwardClear(members); }
    void set(const char* key, void* value) override { forwardSet(members, key, value); }

    /// Takes ownership of member and puts it at the front of the member list;
    /// null is ignored. When the list cannot grow the member is deleted before
    /// the exception passes on, so a member is never lost.
    void add(Connectable* member)
    {
        if (member == nullptr)
            return;
        try {
            members.push_front(member);
        } catch (...) {
            delete member;
            throw;
        }
    }

protected:
    MemberList members;
};

}  // namespace pipeline

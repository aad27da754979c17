// A compound filter owns its members and forwards prepare, clear and set to
// them, newest member first; keys are matched by address.
#include "engine/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// Records every framework call it receives; a listener on SYSTEM.
class RecordingMember : public pipeline::AbstractFilter<int, int>
{
public:
    RecordingMember(Log& log, std::string name): log(log), name(std::move(name)) {}
    ~RecordingMember() override { log.push_back("destroy " + name); }

    void prepare() override { log.push_back("prepare " + name); }
    void clear() override { log.push_back("clear " + name); }
    void set(const char* key, void* value) override
    {
        // Logged before the key is looked at, so the entry shows that the call arrived even when
        // the key is not recognised.
        log.push_back("set " + name);
        // Compares pointers, not text: an equal string stored elsewhere does not match.
        if (key == pipeline::keys::SYSTEM)
            system = value;
    }
    bool put(int* item) override { return next->put(item); }

    void* system = nullptr;

private:
    Log& log;
    std::string name;
};

// A member with two faces around one Connectable, to be deleted through it.
class RecordingBuffer : public pipeline::Buffer<int, int>
{
public:
    RecordingBuffer(Log& log, std::string name): log(log), name(std::move(name)) {}
    ~RecordingBuffer() override { log.push_back("destroy " + name); }

    void prepare() override { log.push_back("prepare " + name); }
    void clear() override { log.push_back("clear " + name); }
    void set(const char*, void*) override { log.push_back("set " + name); }
    // put, get and size only satisfy the interface; the tests here send no items through the
    // buffer.
    bool put(int*) override { return true; }
    bool get(int*) override { return false; }
    uint64_t size() const override { return 0; }

private:
    Log& log;
    std::string name;
};

// Logs when its own field goes, to show where that happens among the members.
struct FieldProbe
{
    Log& log;
    // Runs after the destructor body of the enclosing object and before its base class
    // destructors. The entry therefore comes ahead of those of the members, which the compound
    // base deletes.
    ~FieldProbe() { log.push_back("destroy field"); }
};

class Compound : public pipeline::CompoundFilter<int, int>
{
public:
    // The braces initialise the probe in place. No temporary probe is made, which would add a
    // "destroy field" entry of its own.
    explicit Compound(Log& log): probe{log} {}
    bool put(int* item) override { return next->put(item); }

private:
    FieldProbe probe;
};

class RecordingSink : public pipeline::Sink<int>
{
public:
    RecordingSink(Log& log, std::string name): log(log), name(std::move(name)) {}
    ~RecordingSink() override { log.push_back("destroy " + name); }
    bool put(int*) override { return true; }

private:
    Log& log;
    std::string name;
};

}  // namespace

// The members are added as a, b, c, so each walk must log c, b, a. The buffer b sits between two
// filters to show that both kinds of member share one order, in the calls as well as in the
// deletion. The adapter is not a member: it gets none of the three calls and is deleted last.
TEST(CompoundFilter, WalksMembersNewestFirstAndDestroysFieldsMembersThenAdapter)
{
    Log log;
    auto* compound = new Compound(log);
    auto* a = new RecordingMember(log, "a");
    compound->add(a);
    compound->add(new RecordingBuffer(log, "b"));
    auto* c = new RecordingMember(log, "c");
    compound->add(c);
    compound->installAdapter(new RecordingSink(log, "adapter"));

    int system = 0;
    compound->prepare();
    compound->clear();
    compound->set(pipeline::keys::SYSTEM, &system);
    // The compound lives on the heap so that its destruction is logged before the comparison
    // below.
    delete compound;

    const Log expected{"prepare c",     "prepare b", "prepare a", "clear c",   "clear b",
                       "clear a",       "set c",     "set b",     "set a",     "destroy field",
                       "destroy c",     "destroy b", "destroy a", "destroy adapter"};
    EXPECT_EQ(expected, log);
}

TEST(CompoundFilter, KeyWithTheSameTextAtAnotherAddressReachesNoListener)
{
    Log log;
    Compound compound(log);
    auto* a = new RecordingMember(log, "a");
    auto* b = new RecordingMember(log, "b");
    compound.add(a);
    compound.add(b);

    // A local array has storage of its own, so its address is sure to differ from the key's. A
    // second string literal with the same text could share the address of the first.
    char lookalike[] = "verifier:SYSTEM";
    // Guards the premise: if the text of the key changed, the checks for null below would pass
    // without proving anything.
    ASSERT_EQ(std::string(pipeline::keys::SYSTEM), lookalike);
    int system = 0;
    // The compound still forwards the call to both members; it is their own comparison of
    // addresses that fails, so system stays null.
    compound.set(lookalike, &system);
    EXPECT_EQ(nullptr, a->system);
    EXPECT_EQ(nullptr, b->system);

    compound.set(pipeline::keys::SYSTEM, &system);
    EXPECT_EQ(&system, a->system);
    EXPECT_EQ(&system, b->system);
}

TEST(CompoundFilter, EmptyCompoundDoesNothingAndDeletesOnlyItsAdapter)
{
    Log log;
    auto* compound = new Compound(log);
    compound->installAdapter(new RecordingSink(log, "adapter"));
    compound->prepare();
    compound->clear();
    compound->set(pipeline::keys::STOP, nullptr);
    // Holds because there is no member to log a call, and the sink used as adapter writes only
    // when it is destroyed.
    EXPECT_TRUE(log.empty());
    delete compound;
    EXPECT_EQ((Log{"destroy field", "destroy adapter"}), log);
}

TEST(CompoundFilter, NullMemberIsIgnored)
{
    Log log;
    Compound compound(log);
    // Had null been stored as a member, the walks in prepare and set would reach it; the empty log
    // shows that they find nothing to call.
    compound.add(nullptr);
    compound.prepare();
    compound.set(pipeline::keys::STOP, nullptr);
    EXPECT_TRUE(log.empty());
}

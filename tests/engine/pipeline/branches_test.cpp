// The stages that hand one item to several sinks: which sinks see it, in what
// order, and what put answers; and the adapter a generator owns.
#include "engine/pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// The separator depends on whether text is still empty, so {"s1", "s2"} gives "s1 s2" and an empty
// log gives "", the value expected by the row in which no sink is called.
std::string joined(const Log& log)
{
    std::string text;
    for (const std::string& entry : log)
        text += (text.empty() ? "" : " ") + entry;
    return text;
}

// Answers as told and notes its name and the item it saw.
class ScriptedSink : public pipeline::Sink<int>
{
public:
    // The log is held by reference and must outlive the sink; the name is copied into the sink, so
    // callers may pass a temporary.
    ScriptedSink(Log& log, std::string name, bool answer): log(log), name(std::move(name)), answer(answer) {}
    bool put(int* item) override
    {
        log.push_back(name);
        seen = item;
        return answer;
    }
    // Stays null until put is called, which is how run tells a sink that was passed over from one
    // that was reached.
    int* seen = nullptr;

private:
    Log& log;
    std::string name;
    bool answer;
};

class ScriptedObserver : public pipeline::ObservableFilter<int>::Observer
{
public:
    ScriptedObserver(Log& log, bool beforeAnswer, bool afterAnswer)
        : log(log), beforeAnswer(beforeAnswer), afterAnswer(afterAnswer)
    {
    }
    bool before(int*) override
    {
        log.push_back("before");
        return beforeAnswer;
    }
    bool after(bool result) override
    {
        // Notes the result handed in, not the answer given back, so a row can tell the two apart:
        // with answers {true, false, true} the log ends in "after(false)" while put returns true.
        log.push_back(result ? "after(true)" : "after(false)");
        return afterAnswer;
    }

private:
    Log& log;
    bool beforeAnswer;
    bool afterAnswer;
};

enum class Stage { While, IfThen, IfThenElse, Observed, Transparent, Unobserved };

struct Row
{
    Stage stage;
    // While takes any number of answers, one per sink. The other stages index fixed positions, so
    // a row must supply enough of them: two for IfThen, three for IfThenElse and Observed, one for
    // the last two.
    std::vector<bool> answers;  // of the sinks (and the observer) in the order the stage names them
    bool result;
    const char* calls;
};

// Builds the stage of row over scripted sinks, puts one item and returns the
// result; every sink that was called must have seen that very item.
bool run(const Row& row, Log& log)
{
    // Owns the sinks for the whole function, so they outlive the stage, which is local to its
    // case. Growing the vector moves only the unique_ptrs, so the raw pointers already handed to a
    // stage stay valid.
    std::vector<std::unique_ptr<ScriptedSink>> sinks;
    auto sink = [&](const char* name, bool answer) {
        sinks.push_back(std::make_unique<ScriptedSink>(log, name, answer));
        return sinks.back().get();
    };
    int item = 7;
    bool result = false;
    const std::vector<bool>& a = row.answers;
    switch (row.stage) {
    case Stage::While: {
        pipeline::While<int> loop;
        for (size_t i = 0; i < a.size(); ++i)
            loop.connect(sink(("s" + std::to_string(i + 1)).c_str(), a[i]));
        // Connecting null after the real sinks must change nothing. In the row without answers it
        // is the only connect, and put must still return true.
        loop.connect(nullptr);
        result = loop.put(&item);
        break;
    }
    case Stage::IfThen: {
        pipeline::IfThenFork<int> fork;
        // The connected sink is the condition: its answer picks the branch. With {false, true} the
        // then sink is not called and put returns false.
        fork.connect(sink("cond", a[0]));
        fork.setThenSink(sink("then", a[1]));
        result = fork.put(&item);
        break;
    }
    case Stage::IfThenElse: {
        pipeline::IfThenElseFork<int> fork;
        fork.connect(sink("cond", a[0]));
        fork.setThenSink(sink("then", a[1]));
        fork.setElseSink(sink("else", a[2]));
        result = fork.put(&item);
        break;
    }
    case Stage::Observed: {
        // The answers follow the order of the calls: a[0] is for before, a[1] for the next sink
        // and a[2] for after. A false a[0] ends the put there, so the other two go unused.
        ScriptedObserver observer(log, a[0], a[2]);
        pipeline::ObservableFilter<int> filter(&observer);
        filter.connect(sink("next", a[1]));
        result = filter.put(&item);
        break;
    }
    case Stage::Transparent: {
        // The base observer is used as it is: its defaults must let the item through and leave the
        // sink's answer unchanged, without a log entry.
        pipeline::ObservableFilter<int>::Observer defaults;
        pipeline::ObservableFilter<int> filter(&defaults);
        filter.connect(sink("next", a[0]));
        result = filter.put(&item);
        break;
    }
    case Stage::Unobserved: {
        pipeline::ObservableFilter<int> filter;
        filter.connect(sink("next", a[0]));
        result = filter.put(&item);
        break;
    }
    }
    // Compares addresses, so a stage that passed on a copy of the item would fail. Sinks that were
    // not reached are skipped here; the log shows whether that was right.
    for (const auto& s : sinks) {
        if (s->seen != nullptr) {
            EXPECT_EQ(&item, s->seen);
        }
    }
    return result;
}

}  // namespace

TEST(PipelineBranches, WhoSeesTheItemAndWhatPutAnswers)
{
    const Row rows[] = {
        {Stage::While, {}, true, ""},
        {Stage::While, {true, true, true}, true, "s1 s2 s3"},
        {Stage::While, {true, false, true}, false, "s1 s2"},
        {Stage::While, {false, true}, false, "s1"},
        {Stage::IfThen, {false, true}, false, "cond"},
        {Stage::IfThen, {true, true}, true, "cond then"},
        {Stage::IfThen, {true, false}, false, "cond then"},
        {Stage::IfThenElse, {true, true, true}, true, "cond then"},
        {Stage::IfThenElse, {true, false, true}, false, "cond then"},
        {Stage::IfThenElse, {false, true, false}, false, "cond else"},
        {Stage::IfThenElse, {false, false, true}, true, "cond else"},
        {Stage::Observed, {false, true, true}, false, "before"},
        {Stage::Observed, {true, true, false}, false, "before next after(true)"},
        {Stage::Observed, {true, false, true}, true, "before next after(false)"},
        {Stage::Transparent, {true}, true, "next"},
        {Stage::Transparent, {false}, false, "next"},
        {Stage::Unobserved, {false}, false, "next"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        Log log;
        // run fills the log as a side effect, so it has to be evaluated before the calls are
        // compared in the next statement.
        EXPECT_EQ(rows[i].result, run(rows[i], log)) << "row " << i;
        EXPECT_EQ(rows[i].calls, joined(log)) << "row " << i;
    }
}

namespace {

class LoggingSink : public pipeline::Sink<int>
{
public:
    LoggingSink(Log& log, std::string name): log(log), name(std::move(name)) {}
    // Writes to the log on destruction, so the log must still exist when the owner of the sink
    // deletes it.
    ~LoggingSink() override { log.push_back("destroy " + name); }
    bool put(int*) override { return true; }

private:
    Log& log;
    std::string name;
};

class LoggingGenerator : public pipeline::AbstractFilter<int, int>
{
public:
    explicit LoggingGenerator(Log& log): log(log) {}
    // Logs and then forwards to the base, since put relies on next being set. The entry shows when
    // installAdapter connects, and whether it did so with null.
    void connect(pipeline::Sink<int>* sink) override
    {
        log.push_back(sink == nullptr ? "connect none" : "connect");
        AbstractFilter::connect(sink);
    }
    bool put(int* item) override { return next->put(item); }

private:
    Log& log;
};

// A stage that receives another stage's output in a virtual member.
class Receiver
{
public:
    virtual ~Receiver() = default;
    virtual bool onItem(int* item) { return *item > 0; }
};

// Answers opposite to the base for any nonzero item, so the result reveals which of the two
// members was called.
class NegatingReceiver : public Receiver
{
public:
    bool onItem(int* item) override { return *item < 0; }
};

}  // namespace

TEST(PipelineAdapter, SecondAdapterDeletesTheFirstBeforeConnecting)
{
    Log log;
    auto* generator = new LoggingGenerator(log);
    // The generator takes ownership on installAdapter; this pointer must not be used after the
    // second adapter is installed, because that deletes the sink.
    auto* first = new LoggingSink(log, "first");
    generator->installAdapter(first);
    generator->installAdapter(new LoggingSink(log, "second"));
    EXPECT_EQ((Log{"connect", "destroy first", "connect"}), log);

    log.clear();
    // Installing null removes the adapter: the old one is deleted first, then connect receives
    // null.
    generator->installAdapter(nullptr);
    EXPECT_EQ((Log{"destroy second", "connect none"}), log);
    EXPECT_EQ(nullptr, generator->adapter());

    generator->installAdapter(new LoggingSink(log, "third"));
    // Drops the "connect" entry of the third adapter, leaving only what the destructor of the
    // generator logs.
    log.clear();
    delete generator;
    EXPECT_EQ((Log{"destroy third"}), log);
}

TEST(PipelineAdapter, FunctionAdapterCallsTheMemberItWasMadeFor)
{
    NegatingReceiver receiver;
    Receiver* asBase = &receiver;
    Log log;
    // Declared after the log and the receiver, so it is destroyed before them, together with the
    // adapter that points to the receiver.
    LoggingGenerator stage(log);
    // The lambda calls through the base pointer, so -3 gives true and 3 gives false only if the
    // call is dispatched to the override.
    stage.installAdapter(pipeline::makeSinkAdapter<int>([asBase](int* item) { return asBase->onItem(item); }));
    int negative = -3;
    int positive = 3;
    EXPECT_TRUE(stage.put(&negative));
    EXPECT_FALSE(stage.put(&positive));
}

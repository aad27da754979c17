// Traces: a diagnostic trace as a cursor over the transitions that lead
// from one state of a search to another.
//
// A trace never holds states. Its items are untyped pointers: the trace
// store records the interned transition (the EdgeVector's null-terminated
// edge array, system/edge_vector.h) of every successor, and the server
// replays the items from the initial state to rebuild the states it sends.
// Items live as long as the transition table; traces never own or free them.
//
// Reading: rewind, then while !atEnd(): use current(), next(). current() is
// defined only while the trace is not at its end (NullTrace aside, whose
// current item is the empty transition).
//
// Three kinds:
// - NullTrace: no transitions.
// - MTSTrace: the items in a double-ended queue, oldest first (builders
//   insert at the front while walking back from the newest entry), and a
//   cursor into it.
// - ConcatTrace: first, then second. Passing from the first part to the
//   second does not rewind the second, so a concatenation reads right when
//   both parts stand on their first items: traces fresh from a store, or
//   after a rewind of the concatenation. concatTraces never makes one with
//   an empty part.
//
// Traces are always held by shared pointers (a concatenation shares its
// parts). Single-threaded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

class Trace : public std::enable_shared_from_this<Trace> {
public:
    Trace() = default;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    virtual ~Trace() = default;

    /// Puts the cursor on the first item.
    virtual void rewind() = 0;
    /// Advances the cursor by one item; nothing at the end.
    virtual void next() = 0;
    /// Number of items.
    virtual uint32_t size() const = 0;
    /// The item under the cursor; !atEnd() (but see NullTrace).
    virtual const void* current() const = 0;
    /// True when the cursor is past the last item.
    virtual bool atEnd() const = 0;
};

class NullTrace final : public Trace {
public:
    void rewind() override {}
    void next() override {}
    uint32_t size() const override { return 0; }
    /// The empty transition's edge array, so that a caller that reads an
    /// empty trace without testing atEnd() replays no edge.
    const void* current() const override;
    bool atEnd() const override { return true; }
};

class MTSTrace final : public Trace {
public:
    /// Adds item before the first item. The cursor is then undefined until
    /// the next rewind.
    void push_front(const void* item) { items.push_front(item); }

    void rewind() override { cursor = items.begin(); }
    void next() override
    {
        if (cursor != items.end())
            ++cursor;
    }
    uint32_t size() const override { return static_cast<uint32_t>(items.size()); }
    const void* current() const override { return *cursor; }
    bool atEnd() const override { return cursor == items.end(); }

private:
    std::deque<const void*> items;
    std::deque<const void*>::iterator cursor = items.end();
};

class ConcatTrace final : public Trace {
public:
    /// Both parts non-null and not empty (concatTraces sees to it). Starts
    /// on first; rewinds neither part.
    ConcatTrace(std::shared_ptr<Trace> first, std::shared_ptr<Trace> second);

    /// Rewinds both parts and starts on first again.
    void rewind() override;
    /// Advances the running part; when it reaches its end, second takes
    /// over after first, and nothing after second.
    void next() override;
    uint32_t size() const override { return first->size() + second->size(); }
    const void* current() const override { return running->current(); }
    bool atEnd() const override { return running == nullptr; }

private:
    std::shared_ptr<Trace> first;
    std::shared_ptr<Trace> second;
    Trace* running;
};

/// a followed by b: b itself when a is empty, else a itself when b is
/// empty, else a new ConcatTrace over both. Both non-null.
std::shared_ptr<Trace> concatTraces(const std::shared_ptr<Trace>& a, const std::shared_ptr<Trace>& b);

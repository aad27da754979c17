// The faces of a pipeline component: Connectable, Sink, Source and Generator.
//
// Every stage of a search derives from Connectable, the part its owner
// configures: prepare once after assembly, clear to drop buffered items, set
// to hand it a named resource (engine/pipeline/keys.h). A Sink<T> takes items
// with put, a Source<T> gives them out with get; Connectable is a virtual
// base, so a stage that is both (a Buffer) holds one Connectable, and a
// compound filter can own and delete any stage through that one pointer.
//
// A Generator<T> is the output side of a stage: connect names the Sink<T>
// downstream. It is deliberately not a Connectable; a Filter is a Sink on
// its input and a Generator on its output (engine/pipeline/filter.h), and
// code that wires stages holds only their Generator side.
//
// Ownership: connect never transfers ownership. The only thing a generator
// owns is its adapter, a sink made for it alone (a FunctionToSinkAdapter,
// engine/pipeline/function_sink.h), which it deletes with itself.
//
// Items travel by pointer and are never copied by the framework. For items
// that carry a symbolic state (states and successors) put hands the state's
// reference to the receiver, which either passes it on or recycles it into
// its system's pool; other items are borrowed for the call.
#pragma once

namespace pipeline {

class Connectable
{
public:
    Connectable() = default;
    Connectable(const Connectable&) = delete;
    Connectable& operator=(const Connectable&) = delete;
    virtual ~Connectable() = default;

    /// Called once after the pipeline is assembled and configured, before the
    /// first item: tables are allocated here, compounds wire their members here.
    virtual void prepare() {}
    /// Drops buffered items so that the pipeline can be reused or deleted.
    virtual void clear() {}
    /// Hands a named resource to the component. key is one of the constants of
    /// engine/pipeline/keys.h and is compared by address, never by text; a
    /// component ignores keys it does not know. The value's type is fixed by
    /// the key.
    virtual void set(const char* key, void* value)
    {
        (void)key;
        (void)value;
    }
};

template <class T>
class Sink : public virtual Connectable
{
public:
    /// Processes one item: true when it was taken on (passed down, kept or
    /// consumed), false when it was refused or dropped. A false result never
    /// stops a search by itself; searches stop through the STOP key.
    virtual bool put(T* item) = 0;
};

template <class T>
class Source : public virtual Connectable
{
public:
    /// Takes the next item out and stores it through out; false when nothing
    /// is left, and out is then untouched.
    virtual bool get(T* out) = 0;
};

template <class T>
class Generator
{
public:
    Generator() = default;
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    /// Deletes the adapter.
    virtual ~Generator() { delete adapterSink; }

    /// Names the downstream sink; connecting again replaces it (a loop
    /// stage adds it instead). Null leaves the stage unconnected.
    virtual void connect(Sink<T>* sink) = 0;

    /// Makes sink this generator's adapter: deletes the previous adapter
    /// first, then takes ownership of sink and connects to it. Null only
    /// deletes the previous one and leaves the generator unconnected.
    void installAdapter(Sink<T>* sink)
    {
        delete adapterSink;
        adapterSink = sink;
        connect(sink);
    }

    /// The owned adapter, null when none was installed.
    Connectable* adapter() const { return adapterSink; }

private:
    Connectable* adapterSink = nullptr;
};

}  // namespace pipeline

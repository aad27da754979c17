// The JSON form of concrete states:
//
//   "locs":   [n, ...]   per process, the number of its current location
//   "vars":   [v, ...]   the integer state variables not named '#...'
//   "fpvars": [d, ...]   the double state variables not named '#...'
//   "clocks": [d, ...]   every ordinary then hybrid clock, in clock order
//   "lim":    {"max": d, "strict": b}
//                        the largest delay the current invariants allow
//                        (0 and false when time cannot pass)
//
// written into an object the caller opens and closes. The reader takes the
// whole object, in that order, into a state of the loaded System (lim is
// read for its form only). A state that does not fit the System (wrong
// counts, a location number out of its process's range, a value out of its
// variable's range) raises protocol::ProtocolError
// "$State_inconsistent_with_current_system"; the state is then partly
// assigned and must not be used.
//
// A recorded run (ConcreteTrace) is written as the object
//
//   "kavreltraceversion": "c1"
//   "init":        {state}     the run's start state
//   "transitions": [{"delay": d, "edges": [...], "state": {state}}, ...]
//                              one per recorded step, in order: the time
//                              spent before the step, its transition (empty
//                              for time passing alone) and the state after it
#pragma once

class ConcreteState;
class ConcreteTrace;
class json_reader;
class message_writer;

namespace protocol {

/// The members of state (see above); raises std::logic_error when an
/// invariant of the state does not hold.
void write_concrete_state(const ConcreteState& state, message_writer& writer);
/// Reads a state object into state, a state of the loaded System.
void read_concrete_state(ConcreteState& state, json_reader& reader);
/// The members of trace (see above); std::logic_error as above for a
/// recorded state whose invariant does not hold.
void write_concrete_trace(const ConcreteTrace& trace, message_writer& writer);

} // namespace protocol

// The JSON form of symbolic states.
//
// A symbolic state travels as the members
//
//   "locs": [n, ...]               per process, in process order, the number
//                                  of its current location in the process
//   "dbm":  [{"i":..,"j":..,"b":..}, ...]
//                                  the minimal constraints of the zone's
//                                  first DBM, row-major: x_i - x_j <= c for
//                                  b = 2c, x_i - x_j < c for b = 2c + 1
//                                  (clock 0 is the reference clock)
//   "vars": [v, ...]               every integer state variable, in the
//                                  System's order
//
// written into an object the caller opens and closes. The reader takes the
// whole object, {"locs":..,"dbm":..,"vars":..} in that order, into a state
// the caller prepared as the initial state of the loaded System (members
// not sent keep their values there): the zone becomes the unconstrained zone
// cut by the constraints (no constraint: unconstrained), the locations and
// the integers are set, and values after the integers fill the meta
// variables whose names do not begin with '#', in order (further values are
// ignored). A state that does not fit the System (a process or a location
// that does not exist, a clock index at or past the zone's dimension, a
// bound beyond the zone bounds, constraints that leave the zone empty, too
// few values, a value out of its
// variable's range) raises protocol::ProtocolError
// "$State_inconsistent_with_current_system"; the state is then partly
// assigned and must not be used.
//
// message_writer::write_transition, the JSON form of a transition, lives
// beside these (server/state_codecs.cpp).
#pragma once

class SymbolicState;
class json_reader;
class message_writer;

namespace protocol {

/// The members locs, dbm and vars of state (see above).
void write_symbolic_state(const SymbolicState& state, message_writer& writer);
/// Reads a state object into state, an initial state of the loaded System.
void read_symbolic_state(SymbolicState& state, json_reader& reader);

} // namespace protocol

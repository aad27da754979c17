// The keys under which a pipeline's owner hands named resources to its
// components with Connectable::set.
//
// A key is one global constant; components compare the key they receive with
// these constants by address, never by text, so a string with the same
// characters elsewhere matches nothing. Each constant is an inline array, one
// object with one address in the whole program, whichever translation unit
// names it. Compound filters forward keys to their members.
//
// The value is a void*; the sender converts to it from exactly the type given
// below (a TelemetryCollector*, not a pointer to a class derived from it) and
// the receiver converts back to that type. "Shared" means that a receiver
// that keeps the resource takes a shared reference from the object's own weak
// self-reference (std::enable_shared_from_this), which throws std::bad_weak_ptr
// when the object is not owned by a shared pointer. A pointer to a value stays
// valid for the search and belongs to the sender; nothing is borrowed for
// longer unless said so.
#pragma once

namespace pipeline::keys {

// System* (shared in the reachability head): the compiled system.
inline constexpr char SYSTEM[] = "verifier:SYSTEM";
// AbstractJob* (shared): the job being checked.
inline constexpr char JOB[] = "verifier:JOB";
// Expression* (shared): the property expression of the query.
inline constexpr char EXPRESSION[] = "verifier:EXPRESSION";
// const char*: why the search stops. Sent while the search runs; the
// timed-game stop sink sends the address of a byte holding true instead,
// and receivers ignore the value.
inline constexpr char STOP[] = "verifier:STOP";
// SymbolicState*, borrowed for the call: the state that made the search stop.
inline constexpr char REACHEDSTATE[] = "verifier:REACHEDSTATE";
// int32_t*: the least cost found so far, 1073741823 while none.
inline constexpr char MINCOST[] = "verifier:MINCOST";
// TraceStore* or null: traces are recorded when not null.
inline constexpr char TRACESTORE[] = "verifier:TRACESTORE";
// Value ignored: the reachability head replays a reached state's trace.
inline constexpr char CHECKTRACE[] = "verifier:CHECKTRACE";
// Value ignored (null): the reachability head orders by distance to the target.
inline constexpr char TARGET_ORDER[] = "verifier:TARGET_ORDER";
// FeedbackSet*: the first of the sets of a sup, inf or bounds query, one per
// expression after the condition; null from the leads-to checker.
inline constexpr char SUP_FEEDBACK[] = "verifier:SUP_FEEDBACK";
// StrategyInterface* or null (shared in the statistical checkers).
inline constexpr char STRATEGY[] = "verifier:STRATEGY";
// uint8_t*: the state-space reduction, 0 none, 1 conservative, 2 aggressive, 3 extreme.
inline constexpr char SPACEOPT[] = "verifier:SPACEOPT";
// bool*: no progress output.
inline constexpr char SILENT[] = "verifier:SILENT";
// TelemetryCollector* (shared): where providers publish their statistics.
inline constexpr char TELEMETRY[] = "verifier:TELEMETRY";
// Value ignored: the states put into a transition filter are handed over to
// it. It holds each one until its end-of-list item hands it on, and gives it
// back to its pool when an error ends the listing before that item. Without
// the key a state stays the sender's until that item (a sender that lists
// the transitions of a state it keeps).
inline constexpr char HANDOVER[] = "verifier:HANDOVER";
// SymbolicState*: the state whose successors the server lists.
inline constexpr char RECORD_SOURCE[] = "verifier:RECORD_SOURCE";
// A shared state-set object of the state storage.
inline constexpr char COLOR_STATE_SET[] = "verifier:COLOR_STATE_SET";
// StatePrefetch* (engine/delay_filter.h): the state storage's lookup hint.
inline constexpr char PREFETCH[] = "verifier:PREFETCH";
// int32_t*: a search-order code; passed/waiting lists rebuild their order.
inline constexpr char STATE_ORDER[] = "verifier:STATE_ORDER";
// uint32_t*: the bit-table size exponent of bit-state hashing.
inline constexpr char PASSEDSIZE[] = "verifier:PASSEDSIZE";
// A cost function of the system, or null.
inline constexpr char PRUNING[] = "verifier:PRUNING";
// A state-priority function.
inline constexpr char PRIORITYFUNCTION[] = "verifier:PRIORITYFUNCTION";
// Not null: random tie-breaking in priority orders.
inline constexpr char RANDOMISE[] = "verifier:RANDOMISE";
// ScalarsetInfo*: what symmetry reduction needs to know of the scalarsets.
inline constexpr char SCALARSET_INFO[] = "verifier:SCALARSET_INFO";
// ExtrapolationInfo*: the clock-bound constants.
inline constexpr char EXPRESSION_INFO[] = "verifier:EXPRESSION_INFO";
// bool*: lower/upper local extrapolation is allowed.
inline constexpr char EXTRAPOLATE_LU[] = "verifier:EXTRAPOLATE_LU";
// Pointer to the sender's feedback record (statistical and learning checkers).
inline constexpr char FEEDBACK[] = "verifier:FEEDBACK";
// Pointer to the statistical parameters.
inline constexpr char SMCOPTIONS[] = "verifier:SMCOPTIONS";
// Pointer to a byte: a trace is wanted.
inline constexpr char OPTIONTRACE[] = "verifier:OPTIONTRACE";
// double*: the probability bound of a hypothesis test.
inline constexpr char PROBABILITY_BOUND[] = "verifier:PROBABILITY_BOUND";
// Pointer to the randomized-exploration options.
inline constexpr char RANDOPTIONS[] = "verifier:RANDOPTIONS";
// bool*: the randomized search checks a liveness property.
inline constexpr char LIVENESS[] = "verifier:LIVENESS";
// bool*: the randomized search looks for an optimum.
inline constexpr char OPTIMALITY[] = "verifier:OPTIMALITY";
// bool*: state-space reuse (sent; no component reads it).
inline constexpr char REUSE[] = "verifier:REUSE";
// bool*: keys may be reused, the search is breadth first (sent; not read).
inline constexpr char REUSE_KEYS[] = "verifier:REUSE_KEYS";
// bool*: minimal constraint systems are stored (sent; not read).
inline constexpr char REDUCE[] = "verifier:REDUCE";
// The supremum cost function (sent; not read).
inline constexpr char SUPCOST[] = "verifier:SUPCOST";
// The infimum cost function (sent; not read).
inline constexpr char INFCOST[] = "verifier:INFCOST";
// Neither sent nor read; kept so that the names stay reserved.
inline constexpr char EDGESELECTOR[] = "verifier:EDGESELECTOR";
inline constexpr char EXTRAPOLATOR_FILTER[] = "verifier:EXTRAPOLATOR_FILTER";

// Keys of timed games, read only by their components.
namespace murn {

// Expression* (shared): the winning and the losing condition.
inline constexpr char MURNWIN[] = "murn:MURNWIN";
inline constexpr char MURNLOSE[] = "murn:MURNLOSE";
// murn::MurnStateSet*: the game's state set.
inline constexpr char MURNSTATESET[] = "murn:MURNSTATESET";
// murn::Strategy* that receives the moves, or null.
inline constexpr char STORESTRATEGY[] = "murn:STORESTRATEGY";
// bool* each.
inline constexpr char MURNBUCHI[] = "murn:MURNBUCHI";
inline constexpr char MURNFORCE_EXPLORE_ALL[] = "murn:MURNFORCE_EXPLORE_ALL";
inline constexpr char MURNCOOPERATE[] = "murn:MURNCOOPERATE";
inline constexpr char MURNPRUNE_AU[] = "murn:MURNPRUNE_AU";
inline constexpr char BACKPROPAGATEALL[] = "murn:BACKPROPAGATEALL";
// base::PointerSet* of the Büchi stage, or null: the records with a goal
// federation, and the winning ones among them.
inline constexpr char MURNGOALCOUNTER[] = "murn:MURNGOALCOUNTER";
inline constexpr char MURNWINCOUNTER[] = "murn:MURNWINCOUNTER";
// int32_t*: the objective's own order, for lists that follow it: 1 (safety
// games) serves backward keys breadth first, anything else depth first.
inline constexpr char MURNDEFAULTSEARCH[] = "murn:MURNDEFAULTSEARCH";
// uint8_t*: an order code, 0, 1 or greater ("search-order" and
// "backwards-order").
inline constexpr char MURNFORWARDSEARCH[] = "murn:MURNFORWARDSEARCH";
inline constexpr char MURNBACKWARDSEARCH[] = "murn:MURNBACKWARDSEARCH";
// Shared, for games under partial observability: murn::POMurnStateStorage*,
// murn::POMurnSetGraph*, murn::POStatePWList*.
inline constexpr char POMURNSTATESTORAGE[] = "murn:POMURNSTATESTORAGE";
inline constexpr char POMURNSETGRAPH[] = "murn:POMURNSETGRAPH";
inline constexpr char POMURNPWLIST[] = "murn:POMURNPWLIST";

// Reserved: defined so that the names stay taken, sent and read by no
// component.
inline constexpr char MURN_FORWARD_FILTER[] = "murn:MURN_FORWARD_FILTER";
inline constexpr char MURN_BACKWARD_FILTER[] = "murn:MURN_BACKWARD_FILTER";
inline constexpr char MAX_RECV_REQNUM[] = "murn:MAX_RECV_REQNUM";
inline constexpr char MAX_SEND_REQNUM[] = "murn:MAX_SEND_REQNUM";
inline constexpr char LOCAL_WAITING_LIST[] = "murn:LOCAL_WAITING_LIST";
inline constexpr char TILOG[] = "murn:TILOG";
inline constexpr char TIERROR[] = "murn:TIERROR";
inline constexpr char TIOCHECK[] = "murn:TIOCHECK";
inline constexpr char TIQUOTIENTIO[] = "murn:TIQUOTIENTIO";
inline constexpr char TIGRAPHS[] = "murn:TIGRAPHS";
inline constexpr char MURNIMPLCHECKSINK[] = "murn:MURNIMPLCHECKSINK";
inline constexpr char MURNSPECCHECKSINK[] = "murn:MURNSPECCHECKSINK";
inline constexpr char MURNOUTPUTS[] = "murn:MURNOUTPUTS";
inline constexpr char MURNINPUTS[] = "murn:MURNINPUTS";
inline constexpr char MURNFEEDBACK[] = "murn:MURNFEEDBACK";
inline constexpr char MURNPROCESS[] = "murn:MURNPROCESS";
inline constexpr char MURNGENEMPTY[] = "murn:MURNGENEMPTY";

} // namespace murn

} // namespace pipeline::keys

// Names under which the game checker registers the timed-game components in
// its ComponentRegistry (engine/component_registry.h), which compares names
// by text.
namespace pipeline::components::murn {

// Shared factory: a new murn::MurnStorageStateSet.
inline constexpr char STATE_SET[] = "murn-state-set";
// The back-propagation filter of safety (weak-until) games.
inline constexpr char AWEAK_BACKWARD[] = "murn-aweak-backward";
// The back-propagation filter of reachability (until) games.
inline constexpr char AUNTIL_BACKWARD[] = "murn-auntil-backward";
// The waiting list chosen by "priority-order" (games/waiting_lists.h).
inline constexpr char WAITING_LIST[] = "murn-waiting-list";
// The set waiting list chosen by "priority-order", for games under partial
// observability.
inline constexpr char PO_WAITING_LIST[] = "PO-murn-waiting-list";

} // namespace pipeline::components::murn

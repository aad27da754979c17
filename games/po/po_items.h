// The items that the stages of a game under partial observability pass to
// each other: choice lists and murn::POSuccessor.
//
// Observation mask. In these stages the second counter word of a
// SymbolicState (SymbolicState::counter) is the state's observation mask:
// bit i is set when the formula of the job's property entry i holds on the
// whole zone of the state. Entries are the observation formulas, then the
// losing and the goal formula. A mask has 32 bits and bit i is entry i: a
// job with more than maxObservationEntries entries is refused before any
// search (and the partition stages raise Bug for one).
//
// Choice lists (ordered lists of int). A non-negative value is an action
// index 0 .. n-1 (n: System::actionCount). A list that starts with
// delayChoice (-2) stands for the delay choice together with every action
// not listed after it; any other list stands for exactly the listed
// actions. A list that starts with removalMessage (-3) is a removal message:
// the rest (a list of one of the two forms) names the choices to take away
// from the observation set under exploration; the state that comes with it
// only carries a mask. Edges of the observation-set graph use delayEdge
// (-1) for the delay choice.
#pragma once

#include <cstdint>
#include <list>

class SymbolicState;

namespace murn {

inline constexpr int32_t delayEdge = -1;
inline constexpr int32_t delayChoice = -2;
inline constexpr int32_t removalMessage = -3;
inline constexpr uint32_t maxObservationEntries = 32;

using ChoiceList = std::list<int>;

/// A state and the controller choices under which it is reached. The
/// receiver of put owns the state: it passes it on or recycles it.
struct POSuccessor {
    SymbolicState* state = nullptr;
    ChoiceList actions;
};

/// Gives a state back to its pool at the end of a scope (null: nothing),
/// also when an error passes through.
struct RecycleOnExit {
    explicit RecycleOnExit(SymbolicState* state) noexcept : state(state) {}
    RecycleOnExit(const RecycleOnExit&) = delete;
    RecycleOnExit& operator=(const RecycleOnExit&) = delete;
    ~RecycleOnExit();
    SymbolicState* state;
};

/// Whether the list stands for the delay choice and every action not listed.
inline bool isComplemented(const ChoiceList& l) noexcept { return !l.empty() && l.front() == delayChoice; }
inline bool isRemoval(const ChoiceList& l) noexcept { return !l.empty() && l.front() == removalMessage; }

/// Whether action c (an index, or delayChoice for the delay choice) is a
/// choice of the list (not a removal message).
bool isChoice(const ChoiceList& l, int c) noexcept;

} // namespace murn

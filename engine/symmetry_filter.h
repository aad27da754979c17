// SymmetryFilter: symmetry reduction over the scalarsets of a model.
//
// The values of a scalarset are interchangeable: permuting them consistently
// maps every state to an equivalent one. The compiler records, per value (an
// element), the processes, variables and clocks declared for it, and which
// variables hold values of the scalarset (ScalarsetInfo). This filter maps
// every state that passes it to a representative: for each scalarset in turn
// it sorts the elements by what they hold in the state and permutes the
// state accordingly, so that symmetric states are stored once.
//
// Element order: A comes before B by the first difference among
//  1. the location numbers of their processes, position by position;
//  2. the variables, walked in state-index order together with the
//     scalarset-typed variables: a scalarset variable holding A's number
//     puts A first (B's number, B first); a pair of element variables
//     compares their values, a pair that is itself of the scalarset type
//     compares A's value with B's value read with A and B exchanged;
//  3. the clocks, position by position: a clock of A that is at most B's in
//     the whole zone puts A first (equal everywhere goes on), the converse B.
// Equal elements keep their order (the sort is stable).
//
// A federation of several zones leaves as one item per zone, each
// canonicalised on its own: copies carrying the second and later zones
// first, then the item itself with its first zone.
//
// The model checker registers the filter ("symmetry-filter") only for models
// with scalarsets, when KAVREL_DISABLE_SYMMETRY is absent and no diagnostic
// trace is asked for (a reduced trace would not be a trace of the model).
//
// Work vectors (one permutation per scalarset) are made in prepare; sorting
// and permuting work in place, so a single-zone state allocates nothing here.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "compiler/scalarset_info.h"
#include "engine/pipeline/filter.h"
#include "system/edge_vector.h"

class ComponentRegistry;
class SymbolicState;

class SymmetryFilter : public pipeline::AbstractFilter<Successor, Successor> {
public:
    using Scalarset = ScalarsetInfo::Scalarset;
    using ElementData = ScalarsetInfo::ElementData;

    /// "verifier:SCALARSET_INFO" (ScalarsetInfo*, null allowed): a copy of
    /// its scalarsets. Other keys are ignored: a state reaches its processes
    /// through its own System.
    void set(const char* key, void* value) override;
    /// Rebuilds the permutation work vectors (the identity per scalarset).
    void prepare() override;
    /// Canonicalises item's state (not null; see the header), passing one
    /// item per zone; the logical or of the downstream answers. Errors of
    /// reading or writing a variable pass on; items already passed stay.
    bool put(Successor* item) override;

    /// Sorts the elements of every scalarset of state (one zone or none) and
    /// permutes state accordingly.
    void canonicalise(SymbolicState& state);
    /// Exchanges elements a and b of scalarset s in state: the scalarset
    /// values, the processes' locations, the element variables and clocks.
    static void exchange(const Scalarset& s, const ElementData& a, const ElementData& b, SymbolicState& state);
    /// Whether element a comes after element b of s in state (see the header).
    static bool after(const Scalarset& s, const ElementData& a, const ElementData& b, SymbolicState& state);

    /// The table as the diagnostic dump prints it (to standard error in
    /// dumpToStandardError).
    void dump(std::ostream& os) const;
    void dumpToStandardError() const;

    const std::vector<Scalarset>& getScalarsets() const noexcept { return scalarsets; }

private:
    /// Sorts permutation p of s with a stable bidirectional bubble sort.
    static void sort(const Scalarset& s, std::vector<uint64_t>& p, SymbolicState& state);
    /// Applies p to the state; p is the identity afterwards.
    static void apply(const Scalarset& s, std::vector<uint64_t>& p, SymbolicState& state);

    std::vector<Scalarset> scalarsets;
    std::vector<std::vector<uint64_t>> permutations;
    Successor out;
};

/// The registry factory of "symmetry-filter"; the registry is not used.
pipeline::Connectable* symmetryFilterNew(ComponentRegistry* registry);

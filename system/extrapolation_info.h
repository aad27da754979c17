// ExtrapolationInfo: the clock constants that extrapolation must respect.
//
// For every clock the largest constant it is compared with from below
// (x > c, x >= c) and from above (x < c, x <= c), and the set of
// constraints on differences of two clocks. Extrapolation may forget
// everything about a clock beyond these constants without changing which
// guards, invariants and query formulas hold.
//
// Constants are plain int32 values, not the doubled form of zone bounds:
//  - a clock without an entry has no bound (noBound, -1073741823);
//  - neverExtrapolate (1073741823) marks a clock that must keep its exact
//    value (clocks whose supremum or infimum a query asks for);
//  - the reference clock 0 has the entry 0 in both tables from
//    construction on.
// Entries only grow: every addition keeps the larger constant. Difference
// constraints are dbm::clock_constraint_t records (x_i - x_j within the
// packed bound), ordered by i, then j, then the bound. The tables are
// sorted vectors: every Location keeps an info, most with two or three
// entries, and a node per entry would cost more than the entries.
//
// An info is a value (copies duplicate the tables) and a visitor: as a
// ModelVisitor it lets the invariant of a location and the clock guard and
// update of an edge accept it as an ExpressionVisitor, whose operations
// decide what each expression contributes: clock constraints (ClockExpr,
// SimpleConstraintExpr) give their constants and difference constraints,
// the sup, inf and bounds queries exempt their clocks from extrapolation,
// and every other expression gives nothing (composite expressions visit
// their operands themselves). A derived collector may override the visits.
// The model checker combines infos with merge, mergeExcept and transfer;
// every Location keeps the info of its own bounds
// (Process::computeClockBounds).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "dbm/bound.h"
#include "system/expression_visitor.h"
#include "system/interval_set.h"
#include "system/model_visitor.h"

class ExtrapolationInfo : public ModelVisitor, public ExpressionVisitorDefault {
public:
    static constexpr int32_t noBound = -1073741823;
    static constexpr int32_t neverExtrapolate = 1073741823;

    /// Orders difference constraints by i, then j (both unsigned), then the
    /// bound (signed).
    struct DifferenceOrder {
        bool operator()(const dbm::clock_constraint_t& a, const dbm::clock_constraint_t& b) const noexcept
        {
            if (a.i != b.i)
                return a.i < b.i;
            if (a.j != b.j)
                return a.j < b.j;
            return a.bound < b.bound;
        }
    };
    /// (clock, constant) pairs in increasing clock order, one per clock: a
    /// vector whose first three entries live in place, since every location
    /// keeps two tables, most of them the reference clock's entry and one or
    /// two more.
    class Bounds {
    public:
        using value_type = std::pair<uint32_t, int32_t>;
        using iterator = value_type*;
        using const_iterator = const value_type*;
        using size_type = size_t;

        Bounds() noexcept {}
        /// The table of the one entry.
        explicit Bounds(const value_type& entry) noexcept : count(1) { local[0] = entry; }
        Bounds(std::initializer_list<value_type> entries);
        Bounds(const Bounds& other) { assign(other); }
        Bounds(Bounds&& other) noexcept { take(other); }
        Bounds& operator=(const Bounds& other)
        {
            if (this != &other)
                assign(other);
            return *this;
        }
        Bounds& operator=(Bounds&& other) noexcept
        {
            if (this != &other) {
                release();
                take(other);
            }
            return *this;
        }
        ~Bounds() { release(); }

        iterator begin() noexcept { return data(); }
        iterator end() noexcept { return data() + count; }
        const_iterator begin() const noexcept { return data(); }
        const_iterator end() const noexcept { return data() + count; }
        std::reverse_iterator<const_iterator> rbegin() const noexcept { return std::reverse_iterator(end()); }
        std::reverse_iterator<const_iterator> rend() const noexcept { return std::reverse_iterator(begin()); }
        size_t size() const noexcept { return count; }
        bool empty() const noexcept { return count == 0; }
        const value_type& operator[](size_t k) const noexcept { return data()[k]; }
        void clear() noexcept { count = 0; }
        void push_back(const value_type& entry) { insert(end(), entry); }
        /// Inserts entry before position and returns where it now is.
        iterator insert(const_iterator position, const value_type& entry);

        friend bool operator==(const Bounds& a, const Bounds& b) noexcept
        {
            return std::equal(a.begin(), a.end(), b.begin(), b.end());
        }

    private:
        static constexpr uint32_t inlineCount = 3;

        value_type* data() noexcept { return heap != nullptr ? heap : local; }
        const value_type* data() const noexcept { return heap != nullptr ? heap : local; }
        void assign(const Bounds& other);
        void take(Bounds& other) noexcept;
        void release() noexcept;

        value_type* heap = nullptr; // null while the entries fit in local
        uint32_t count = 0;
        uint32_t capacity = inlineCount;
        value_type local[inlineCount];
    };
    /// Distinct constraints in DifferenceOrder.
    using Differences = std::vector<dbm::clock_constraint_t>;

    /// No differences; both tables hold {0: 0}.
    ExtrapolationInfo();
    ExtrapolationInfo(const ExtrapolationInfo&) = default;
    ExtrapolationInfo(ExtrapolationInfo&&) = default;
    ExtrapolationInfo& operator=(const ExtrapolationInfo&) = default;
    ExtrapolationInfo& operator=(ExtrapolationInfo&&) = default;
    ~ExtrapolationInfo() override = default;

    /// An empty info of this info's own kind. Process::computeClockBounds
    /// collects the bounds of each location in one, so that a derived
    /// collector's visits decide what is collected.
    virtual std::unique_ptr<ExtrapolationInfo> makeFresh() const;

    /// Raises the clock's lower constant to value when value is larger than
    /// the current one (noBound when absent); true when the table changed.
    /// A value of noBound or less never creates an entry.
    bool addLowerBound(uint32_t clock, int32_t value);
    /// The same for the upper constant.
    bool addUpperBound(uint32_t clock, int32_t value);
    /// Inserts x_i - x_j within the packed bound; true when it was new.
    bool addDifference(const dbm::clock_constraint_t& constraint);

    /// The other info's lower and upper constants for every clock not in
    /// except, then all its difference constraints (not filtered by
    /// except); true when anything changed. Merging an info into itself
    /// changes nothing.
    bool mergeExcept(const ExtrapolationInfo& other, const IntervalSet& except);
    /// mergeExcept with an empty set.
    bool merge(const ExtrapolationInfo& other);
    /// The bounds of the clocks in from, moved onto the clocks in to: each
    /// constant of a clock of from is given to every clock of to, and each
    /// difference constraint with one or both clocks in from is repeated
    /// with every clock of to in their place (never relating a clock to
    /// itself). An empty to gives a fresh info.
    static ExtrapolationInfo transfer(const ExtrapolationInfo& source, const IntervalSet& from, const IntervalSet& to);

    /// The clock's constant, or noBound when it has none.
    int32_t getLowerBound(uint32_t clock) const;
    int32_t getUpperBound(uint32_t clock) const;
    const Bounds& getLowerBounds() const noexcept { return lowerBounds; }
    const Bounds& getUpperBounds() const noexcept { return upperBounds; }
    const Differences& getDifferences() const noexcept { return differences; }

    /// Lets the location's invariant accept this info, when it has one.
    void visitLocation(Location* location) override;
    /// Lets the edge's clock guard, then its update, accept this info, each
    /// when present.
    void visitEdge(Edge* edge) override;

    /// Every constraint record of the conjunction: a record whose left side
    /// can only be the reference clock bounds the right clocks from below,
    /// one whose right side can only be the reference clock bounds the left
    /// clocks from above, and one between real clocks gives both sides
    /// constants and one difference constraint per clock pair and value of
    /// the bound's range (and its negation when the range reaches 0 or
    /// below). The reference clock 0 among a side's possible clocks counts
    /// as no clock there.
    void visitClockExpr(ClockExpr* expression) override;
    /// x_i - x_j within the bound: a lower bound on x_j (i = 0), an upper
    /// bound on x_i (j = 0), or constants for the clock(s) the difference
    /// bounds and the constraint itself.
    void visitSimpleConstraintExpr(SimpleConstraintExpr* expression) override;
    /// The clocks a sup, inf or bounds query asks about get neverExtrapolate
    /// in each table where they have no entry yet.
    void visitClockSupExpr(ClockSupExpr* expression) override;
    void visitClockInfExpr(ClockInfExpr* expression) override;
    void visitClockBoundsExpr(ClockBoundsExpr* expression) override;

    /// Three lines: "Maximum lower bounds: " and "(clock,constant) " per
    /// entry in clock order, the same for "Maximum upper bounds: ", and
    /// "Difference constraints: " with each constraint as
    /// dbm::printClockConstraint writes it followed by a blank.
    friend std::ostream& operator<<(std::ostream& os, const ExtrapolationInfo& info);

private:
    /// addLowerBound and addUpperBound with the same value.
    void addBound(uint32_t clock, int32_t value);
    void exemptClocks(const IntervalSet& clocks);

    static bool raise(Bounds& table, uint32_t clock, int32_t value);
    static int32_t find(const Bounds& table, uint32_t clock);
    // Inserts the constraint in order; true when it was new.
    static bool insertDifference(Differences& table, const dbm::clock_constraint_t& constraint);

    Bounds lowerBounds;
    Bounds upperBounds;
    Differences differences;
};

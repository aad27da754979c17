#pragma once
// dbm::fed_t: a federation, a finite union of zones over one set of clocks.
//
// A federation handle is one pointer to a reference-counted record
// (fed_block_t) that handles share copy-on-write. The record holds a singly
// linked list of nodes (fed_node_t), each holding one zone handle
// (dbm/shared_dbm.h) on a non-empty closed zone of the record's dimension.
// Records and nodes come from two process-wide pools and go back to them
// last in, first out; once the pools are warm, copying, detaching and
// releasing federations allocate nothing.
//
// Invariants kept by every operation when it returns:
//  - `size` is the number of listed nodes; the empty federation has size 0
//    and a null head and keeps its dimension;
//  - every listed zone is a real block (never an empty handle), closed,
//    non-empty and of order `dim`; a block may be listed several times;
//  - a record shared by several handles never changes the set it stands
//    for. Operations that change the set detach first (which reverses the
//    list: the copy is built by pushing in front). The reductions that keep
//    the set (interning, pruning of included or covered zones, merging)
//    rewrite a shared record in place, so nobody may keep a node pointer
//    across a call on a federation.
//
// The order of the list has no meaning of its own but is observable; each
// operation says which order it produces.
//
// Single-threaded: reference counts are plain integers, nothing is locked.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbm/bound.h"
#include "dbm/shared_dbm.h"

namespace dbm {

struct fed_node_t {
  /// Next node, null at the end; in the pool's free list the next free node.
  fed_node_t* next;
  /// A listed node holds one reference on a non-empty zone; a free node
  /// holds an empty handle.
  shared_dbm_t zone;

  /// c when the zone meets it, else its negation {j, i, 1 - bound}.
  clock_constraint_t constraintOrNegation(const clock_constraint_t& c) const;
};

/// Process-wide end of every zone list.
inline constexpr fed_node_t* fed_list_end = nullptr;

struct fed_block_t {
  /// Number of nodes; while the record is free, the link to the next free record.
  uint64_t size;
  fed_node_t* head;
  uint32_t refcount;
  uint32_t dim;

  /// Drops one reference; frees the record at 0.
  void release() noexcept;
  /// Intersects every zone with the closed matrix m of order `dim` and
  /// drops the zones that become empty. The record must be unshared.
  void intersectEachWithMatrix(const packed_bound_t* m, uint32_t d);
  /// As intersectEachWithMatrix with a non-empty zone; shares h's block
  /// where the intersection is h itself.
  void intersectEachWithZone(const shared_dbm_t& h);
  /// Removes every zone included in or equal to another single zone (the
  /// later of two equal ones); keeps the set, so it runs on shared records.
  void removeIncludedZones(uint32_t d);
};

/// Selects the merge heuristic; written only by fed_t::setMergeHeuristic.
extern uint8_t fed_merge_heuristic_flag;
class ClockAccessor;

/// A pool of fixed-size elements taken and returned last in, first out.
/// Chunks are never given back while the program runs.
class fed_pool {
public:
  fed_pool(size_t elementSize, uint64_t refill) noexcept : elementSize_(elementSize), refill_(refill) {}
  fed_pool(const fed_pool&) = delete;
  fed_pool& operator=(const fed_pool&) = delete;

  void* take() {
    if (free_ == nullptr) return refillAndTake();
    void* p = free_;
    free_ = *static_cast<void**>(p);
    --freeCount_;
    return p;
  }
  void give(void* p) noexcept {
    *static_cast<void**>(p) = free_;
    free_ = p;
    ++freeCount_;
  }

  uint64_t refillCount() const noexcept { return refill_; }
  size_t chunkCount() const noexcept { return chunkCount_; }
  size_t freeCount() const noexcept { return freeCount_; }

  /// Adds one chunk to the free list and takes its first element.
  void* refillAndTake();

  /// Called once per element of a new chunk before it joins the free list.
  void (*initElement)(void*) = nullptr;

private:
  size_t elementSize_;
  uint64_t refill_;
  void* chunks_ = nullptr;
  void* free_ = nullptr;
  size_t chunkCount_ = 0;
  size_t freeCount_ = 0;
};

/// The pool of federation records (200 per refill).
fed_pool& fed_record_pool();
/// The pool of list nodes (600 per refill).
fed_pool& fed_node_pool();

/// A record with these fields and reference count 1.
fed_block_t* fed_block_create(uint32_t dim, uint64_t size, fed_node_t* head);
inline fed_block_t* fed_block_create_empty(uint32_t dim) { return fed_block_create(dim, 0, nullptr); }
/// Releases every zone, returns every node and then the record to the pools.
void fed_block_free(fed_block_t* record) noexcept;

/// A node from the pool with `next` set; the caller stores the zone.
inline fed_node_t* fed_node_alloc(fed_node_t* next) {
  auto* n = static_cast<fed_node_t*>(fed_node_pool().take());
  n->next = next;
  return n;
}
/// Returns a node whose zone handle holds no reference.
inline void fed_node_give_back(fed_node_t* n) noexcept { fed_node_pool().give(n); }
/// Releases the node's zone (leaving the empty handle 3) and returns the node.
inline void fed_node_free(fed_node_t* n) noexcept {
  n->zone.setEmpty(1);
  fed_node_pool().give(n);
}
/// A copy of the source list, each new node sharing its zone, in front of
/// tail; the copy holds the zones in reverse order.
fed_node_t* fed_list_copy(const fed_node_t* source, fed_node_t* tail);
/// Frees every node of the list (zones released, empty handle 3 stored).
void fed_list_free(fed_node_t* list) noexcept;
/// Links b after the last node of a; b when a is empty.
fed_node_t* fed_list_append(fed_node_t* a, fed_node_t* b) noexcept;
/// Joins two lists walking only the shorter one, which comes first (a on ties).
fed_node_t* fed_list_join(fed_node_t* a, uint64_t sizeA, fed_node_t* b, uint64_t sizeB) noexcept;

/// A list of nodes and its length.
struct fed_list_t {
  uint64_t count;
  fed_node_t* head;
};

/// Z - S for the zone Z of `node` and the closed matrix S of order d whose
/// minimal graph (bits, count > 0) is given: disjoint pieces whose union is
/// Z - S, the kept remainder first and then the pieces from the newest to
/// the oldest. The node is consumed (it carries the remainder or goes back
/// to the pool).
fed_list_t fed_node_subtract(fed_node_t* node, const packed_bound_t* S, uint32_t d, const uint32_t* bits,
                             size_t count);

class fed_t {
public:
  /// The empty federation of dimension dim.
  explicit fed_t(uint32_t dim = 1) : rec_(fed_block_create_empty(dim)) {}
  fed_t(const fed_t& o) noexcept : rec_(o.rec_) { ++rec_->refcount; }
  fed_t(fed_t&& o) : rec_(o.rec_) { o.rec_ = fed_block_create_empty(rec_->dim); }
  fed_t& operator=(const fed_t& o) noexcept {
    ++o.rec_->refcount;
    rec_->release();
    rec_ = o.rec_;
    return *this;
  }
  fed_t& operator=(fed_t&& o) noexcept {
    std::swap(rec_, o.rec_);
    return *this;
  }
  ~fed_t() { rec_->release(); }

  /// One zone, or the empty federation of the handle's dimension.
  static fed_t fromZone(const shared_dbm_t& h);
  /// One zone holding a copy of the closed non-empty matrix m.
  static fed_t fromMatrix(const packed_bound_t* m, uint32_t d);

  // ---- Access -----------------------------------------------------------
  uint64_t size() const noexcept { return rec_->size; }
  bool isEmpty() const noexcept { return rec_->head == nullptr; }
  uint32_t dim() const noexcept { return rec_->dim; }
  const fed_node_t* head() const noexcept { return rec_->head; }
  const fed_block_t* record() const noexcept { return rec_; }
  bool sharesRecordWith(const fed_t& o) const noexcept { return rec_ == o.rec_; }
  /// The zones in list order (copies of the handles).
  std::vector<shared_dbm_t> zones() const;

  // ---- Records and lists ---------------------------------------------------
  /// Copy-on-write: a shared record is replaced by a private one listing
  /// the same zones in reverse order.
  void makeUnshared() {
    if (rec_->refcount > 1) detach();
  }
  /// Links a prepared node (holding a non-empty zone of order dim) in front.
  void pushFrontNode(fed_node_t* n);
  /// Links a node sharing the non-empty zone h in front, unpruned.
  void addZoneInFront(const shared_dbm_t& h);

  // ---- Assignment ------------------------------------------------------------
  void clearWithDimension(uint32_t d);
  void makeEmpty();
  void assignZone(const shared_dbm_t& h);
  void assignNonEmptyZone(const shared_dbm_t& h);
  /// Exactly one zone: a new block with a copy of the closed non-empty matrix of order dim.
  void assignMatrix(const packed_bound_t* m);
  void setToZeroPoint();
  void setToUnconstrained();

  // ---- Joins (o is left empty with its own dimension) ------------------------
  void appendStealing(fed_t& o);
  void prependStealing(fed_t& o);
  void concatStealing(fed_t& o);
  void unionStealing(fed_t& o);
  void unionStealingUnchecked(fed_t& o);
  /// Removes from a the zones included in or equal to a zone of b and from
  /// b those strictly included in a zone of a. Both records unshared.
  static void removeMutualInclusions(fed_t& a, fed_t& b);

  // ---- Zone-by-zone transformations -----------------------------------------
  bool constrain(uint32_t i, uint32_t j, packed_bound_t b);
  bool constrainClockToValue(uint32_t c, int32_t v);
  bool constrainMany(const clock_constraint_t* cs, size_t n);
  bool constrainMapped(const uint32_t* table, const clock_constraint_t* cs, size_t n);
  bool constrainMapped(const uint32_t* table, const std::vector<clock_constraint_t>& cs) {
    return constrainMapped(table, cs.data(), cs.size());
  }
  /// Intersection with a closed matrix of order dim, merged.
  void intersectMatrix(const packed_bound_t* m);
  void delay();
  void delayWithStoppedClocks(const uint32_t* stopped);
  void past();
  void pastWithStoppedClocks(const uint32_t* stopped);
  void freeClock(uint32_t c);
  void removeUpperBounds(uint32_t c);
  void removeLowerBounds(uint32_t c);
  void removeAllUpperBounds();
  void removeAllLowerBounds();
  void resetClock(uint32_t c, int32_t v);
  void copyClock(uint32_t i, uint32_t j);
  void shiftClock(uint32_t c, int32_t v);
  void updateClock(uint32_t i, uint32_t j, int32_t v);
  void relaxRow(uint32_t k);
  void relaxColumn(uint32_t k);
  void relaxAll();
  void makeLowerBoundsStrict();
  void makeUpperBoundsStrict();
  /// Every finite upper bound with value v becomes < v + 1; zones closed again.
  void roundUpUpperBounds();
  /// Keeps the points where every clock other than c is 0; returns the
  /// largest upper-bound value of c left (0 when none or when smaller).
  int32_t restrictOtherClocksToZero(uint32_t c);
  /// Each zone is loosened in place and an unchanged copy is added: the
  /// loosened zones in order, then the originals in reverse order.
  void addLoosenedCopies();
  /// Hash-conses every zone; keeps the record (even a shared one).
  void internAll();

  // ---- Union and zone-wise inclusion ---------------------------------------
  /// Removes every zone included in m (order d); false when some zone
  /// strictly includes m.
  bool removeZonesIncludedInMatrix(const packed_bound_t* m, uint32_t d);
  fed_t& unionWith(const fed_t& o);
  fed_t& addZone(const shared_dbm_t& h);
  fed_t& addMatrix(const packed_bound_t* m);
  void removeZonesIncludedInFed(const fed_t& o);
  /// The zones of o without upper bounds (resp. with some), zone-wise pruned;
  /// whatever this federation held before is released.
  void assignUnboundedZonesOf(const fed_t& o);
  void assignBoundedZonesOf(const fed_t& o);
  bool containsZone(const shared_dbm_t& h) const;
  bool containsMatrix(const packed_bound_t* m, uint32_t d) const;
  bool containsBlock(const shared_dbm_t& h) const;
  bool noZoneIncludedIn(const packed_bound_t* m, uint32_t d) const;
  bool hasEmptyZone() const;
  bool hasZoneWithLooserUpperBounds(const packed_bound_t* m, uint32_t d) const;

  // ---- Subtraction, exact inclusion and relation ---------------------------
  void subtractZoneUnchecked(const shared_dbm_t& h);
  void subtractMatrixUnchecked(const packed_bound_t* S, uint32_t d);
  fed_t& subtractZone(const shared_dbm_t& h);
  fed_t& subtractMatrix(const packed_bound_t* S);
  fed_t& subtractFed(const fed_t& o);
  static fed_t fromZoneDifference(const shared_dbm_t& a, const shared_dbm_t& b);
  static fed_t fromZoneMatrixDifference(const shared_dbm_t& a, const packed_bound_t* S);
  static fed_t fromMatrixDifference(const packed_bound_t* A, const packed_bound_t* S, uint32_t d);
  /// past(this - S), exact: a zone of this federation is reduced by S unless
  /// its own upper bounds all lie above S's.
  void subtractMatrixThenPast(const packed_bound_t* S);
  void subtractZoneThenPast(const shared_dbm_t& h);
  void subtractFedThenPast(const fed_t& o);
  /// Exact test this ⊆ o.
  bool isIncludedIn(const fed_t& o) const;
  /// Exact relation code with o (0 also for different dimensions).
  relation_t relationBySubtraction(const fed_t& o) const;
  /// Exact test S ⊆ this.
  bool includesMatrix(const packed_bound_t* S, uint32_t d) const;
  /// 1 x (S ⊆ this) + 2 x (this ⊆ S); 0 when d differs from dim.
  relation_t relationToMatrix(const packed_bound_t* S, uint32_t d) const;

  // ---- Queries (no change, no detach) ------------------------------------------
  bool containsIntPoint(const uint32_t* v, uint32_t d) const;
  /// Some zone meets x_i - x_j bounded by b.
  bool canSatisfy(uint32_t i, uint32_t j, packed_bound_t b) const;
  bool hasUnboundedZone() const;
  bool hasZeroLowerBoundZone() const;
  bool hasZoneWithoutPinnedClock() const;
  /// Largest per-zone implied upper bound of c below 1073741823;
  /// 1073741823 when there is none, -1073741823 when empty.
  int32_t largestImpliedUpperBound(uint32_t c) const;
  /// The zone x_j > values[j] (x_j >= 0 for no_constant), each lower bound
  /// then tightened to the tightest lower bound among the zones.
  shared_dbm_t tightestLowerBoundsZone(const int32_t* values) const;
  bool isWithinZone(const shared_dbm_t& h) const;
  bool isWithinMatrix(const packed_bound_t* m, uint32_t d) const;
  bool someZoneContains(const shared_dbm_t& h) const;
  bool someZoneContainsMatrix(const packed_bound_t* m, uint32_t d) const;
  bool intersectsZone(const shared_dbm_t& h) const;
  bool intersectsMatrix(const packed_bound_t* m, uint32_t d) const;
  bool intersectsFed(const fed_t& o) const;
  /// Zone-by-zone relation: 2 when each own zone lies in a single zone of
  /// o, plus 1 when each zone of o lies in a single own zone. Not exact.
  relation_t relationByZones(const fed_t& o) const;
  relation_t relationByZonesWithZone(const shared_dbm_t& h) const;
  relation_t relationByZonesWithMatrix(const packed_bound_t* m, uint32_t d) const;
  relation_t relationByZonesWithMatrixUnchecked(const packed_bound_t* m, uint32_t d) const;
  /// Exact relation with one zone.
  relation_t relationWithZone(const shared_dbm_t& h) const;
  /// 32-bit hash independent of the order of the list.
  uint32_t hash(uint32_t seed = 0) const;
  /// The zones' constraint texts joined by " || "; "false" when empty.
  std::string toConstraintString(const ClockAccessor& names, bool all = false) const;

  // ---- Hulls and reductions ---------------------------------------------
  void convexHull();
  /// One zone, the hull of all zones (at least two).
  void collapseToHull();
  void convexHullWith(const fed_t& o);
  void convexHullWithZone(const shared_dbm_t& h);
  void convexHullWithMatrix(const packed_bound_t* m);
  void removeIncludedZones();
  /// Removes every zone covered by the union of the others (exact).
  void removeCoveredZones();
  static void setMergeHeuristic(bool on) { fed_merge_heuristic_flag = on ? 1 : 0; }

  // ---- Points, valuations and delays ------------------------------------------
  bool containsPoint(const double* v, uint32_t d) const;
  /// Smallest entry delay over the zones; true when finite.
  bool entryDelayOfPoint(const double* v, uint32_t d, double* delay, double* exact = nullptr, bool* strict = nullptr,
                         const uint32_t* stopped = nullptr) const;
  /// [start, end]: the delays from the entry on during which v stays in
  /// the federation, across zones that take over where the previous ends.
  bool delayIntervalOfPoint(const double* v, uint32_t d, double* start, double* end, double* startBound = nullptr,
                            bool* startStrict = nullptr, double* endBound = nullptr, bool* endStrict = nullptr,
                            const uint32_t* stopped = nullptr) const;
  bool largestPastDelayOfPoint(const double* v, uint32_t d, double* out, double cap) const;
  /// A valuation in the first zone; throws std::out_of_range "No clock
  /// valuation for empty federations" when empty.
  void getValuation(double* out, uint32_t d, const uint8_t* free = nullptr) const;
  bool anyBoundAbove(uint32_t i, uint32_t j, packed_bound_t b) const;
  /// Largest cell (c, 0); INT_MIN when empty.
  int32_t maxUpperBound(uint32_t c) const;
  /// Largest cell k (row * dim + column); INT_MIN when empty.
  int32_t maxBoundAtCell(size_t k) const;

  // ---- Merging and reduction (in place; the set is kept) ------------------------
  /// Drops zones included in another and replaces two zones by their hull
  /// when the hull adds no point; the first `skip` zones are only compared
  /// against. Mode 0: the hull minus Q must lie in E; mode 1: or what is
  /// left lies in single other zones; mode 2: or in the union of the others.
  void mergeByConvexHull(uint64_t skip = 0, int mode = 0);
  void reduceByConvexHull() { mergeByConvexHull(0, 0); }
  /// Takes o's zones (o is left empty) after the own ones and merges them in.
  void appendMerging(fed_t& o);
  void appendMerging(fed_t&& o) { appendMerging(o); }
  /// Replaces the zones by the double complement within their hull when
  /// that has fewer zones.
  void reduceByComplement();
  /// Greedy merge of groups of neighbouring zones whose hull they cover.
  void mergeNeighboursByHull();
  /// Splits the zones into groups whose closures touch and reduces each.
  void reduceByTouchingGroups();
  void removeEmptyZones();
  /// The nodes in list order, which now belong to the caller; the
  /// federation is left empty.
  std::vector<fed_node_t*> takeNodes();
  /// The given nodes (non-empty zones of order dim) in order become the list.
  fed_node_t* setNodes(const std::vector<fed_node_t*>& nodes);
  /// Removes the first node holding exactly h's block.
  bool removeZone(const shared_dbm_t& h);
  std::vector<const packed_bound_t*> collectMatrices() const;

  // ---- Intersection and safe timed predecessors ---------------------------
  fed_t& intersectWith(const fed_t& o);
  void intersectFedUnchecked(const fed_t& o);
  void intersectZone(const shared_dbm_t& h);
  void intersectMatrixUnchecked(const packed_bound_t* m);
  /// The valuations from which time can pass until this federation is
  /// reached without touching B, staying inside I (when given).
  void safeTimedPredecessors(const fed_t& B, const packed_bound_t* I = nullptr);
  void safeTimedPredecessorsOfZone(const shared_dbm_t& b, const packed_bound_t* I = nullptr);
  void safeTimedPredecessorsOfMatrix(const packed_bound_t* b, uint32_t d, const packed_bound_t* I = nullptr);
  /// Exact test: this ⊆ the safe timed predecessors of q avoiding r.
  bool isIncludedInSafeTimedPredecessors(const fed_t& q, const fed_t& r) const;
  /// out := the delay successors of g (ug: g without upper bounds) that
  /// do not pass through b, upper bounds made non-strict; false when the
  /// relaxed result reaches its upper boundary outside g from a point
  /// that was not in it before relaxing.
  static bool safeDelaySuccessorsOfZone(fed_t& out, const shared_dbm_t& g, const shared_dbm_t& ug,
                                        const shared_dbm_t& b);
  /// Zone by zone, the intersection over the zones of B of the safe delay
  /// successors, merged; false (this unchanged) when a check fails.
  bool safeDelaySuccessors(const fed_t& B);

  // ---- Boundaries, extrapolation and clock maps --------------------------------
  void extrapolateMaxBounds(const int32_t* max);
  void extrapolateMaxBoundsDiagonal(const int32_t* max);
  void extrapolateLUBounds(const int32_t* lower, const int32_t* upper);
  void extrapolateLUBoundsDiagonal(const int32_t* lower, const int32_t* upper);
  /// Splits the zones along the constraints [first, last), extrapolates,
  /// cuts each zone back to its sides and merges.
  void splitAndExtrapolate(const clock_constraint_t* first, const clock_constraint_t* last, const int32_t* max);
  static fed_t lowerBoundary(const fed_t& src);
  static fed_t upperBoundary(const fed_t& src);
  static fed_t pastOfLowerBoundary(const fed_t& src);
  void swapClocks(uint32_t a, uint32_t b);
  /// Moves every zone to the clocks of newBits (n words each); table
  /// receives, for each set bit of newBits, its new index.
  void remapClocks(const uint32_t* oldBits, const uint32_t* newBits, uint32_t n, uint32_t* table);
  void remapClocksByTable(const uint32_t* table, uint32_t d);

  fed_t& operator&=(const fed_t& o) { return intersectWith(o); }
  fed_t& operator|=(const fed_t& o) { return unionWith(o); }
  fed_t& operator-=(const fed_t& o) { return subtractFed(o); }
  bool operator<=(const fed_t& o) const { return isIncludedIn(o); }

private:
  explicit fed_t(fed_block_t* rec) noexcept : rec_(rec) {}
  void detach();
  /// Moves the group's zones to the end of this list.
  void moveToEnd(fed_t& group);
  /// Replaces a shared record by a new empty one of dimension d, or frees
  /// the list of an unshared one.
  void resetTo(uint32_t d);
  /// Applies op to each zone (record unshared first); a false result drops the zone.
  template <typename Op>
  bool eachZone(Op op);
  /// Shared step of the then-past forms: S with the test whether a zone's
  /// upper bounds all lie above S's.
  void subtractMatrixPerZone(const packed_bound_t* S, const uint32_t* bits, size_t count);

  fed_block_t* rec_;
};

template <typename Op>
inline bool fed_t::eachZone(Op op) {
  makeUnshared();
  fed_node_t** link = &rec_->head;
  while (fed_node_t* n = *link) {
    if (op(n->zone)) {
      link = &n->next;
    } else {
      *link = n->next;
      // The zone operation left an empty handle (or a block it marked empty).
      fed_node_free(n);
      --rec_->size;
    }
  }
  return rec_->head != nullptr;
}

}  // namespace dbm

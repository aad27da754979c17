#pragma once
// Clock decision diagrams: shared, ordered decision diagrams over clock
// differences (and boolean variables), kept in one process-wide store.
//
// A reference (cdd_ref) is a node address with the complement flag in bit 0;
// flipping bit 0 negates the diagram. Results of operations carry no counted
// reference of their own: the caller takes one (cdd_ref_inc or a cdd handle)
// before the next operation that may collect. The null reference (0) is the
// result of a failed construction; every operation given null returns null.
//
// Errors are printed as "CDD Error: <code>" on standard error; nothing here
// throws.

#include <cstdint>
#include <cstdio>

#include "dbm/bound.h"

using cdd_ref = uint64_t;
using raw_t = dbm::packed_bound_t;

inline constexpr raw_t cdd_infinity = 0x7ffffffe;
inline constexpr raw_t cdd_minus_infinity = -0x7ffffffe;   // 0x80000002
inline constexpr uint32_t cdd_terminal_level = 0xfffff;
inline constexpr int CDD_OP_AND = 0;
inline constexpr int CDD_OP_XOR = 1;
inline constexpr int CDD_LEVEL_CLOCK = 0;
inline constexpr int CDD_LEVEL_BOOL = 1;

// Error codes.
inline constexpr int CDD_ERR_MEMORY = -1;
inline constexpr int CDD_ERR_REFCOUNT = -4;
inline constexpr int CDD_ERR_RUNNING = -5;
inline constexpr int CDD_ERR_NULL = -18;
inline constexpr int CDD_ERR_NODE_SIZE = -21;

/// One interval of a clock node: the child for the values of x_i - x_j that
/// satisfy `bound` and violate the previous entry's bound.
struct cdd_elem {
    cdd_ref child;
    raw_t bound;
    int32_t pad;   // always 0, so that entry arrays compare and hash as memory
};

struct cdd_node {
    uint64_t chain;
    uint32_t word;   // bits 0-19 level, 20-29 count, 30 mark, 31 dead
    uint32_t terminal;
};

struct cdd_level_info {
    int32_t kind;
    int32_t i;
    int32_t j;
    int32_t pair;
};

struct cdd_gc_stats {
    int32_t nodes;
    int32_t free;
    int64_t time;
    int64_t total;
    int32_t number;
};

struct cdd_rehash_stats {
    int32_t level;
    int32_t buckets;
    int32_t keys;
    int32_t limit;
    int32_t number;
    int64_t time;
    int64_t total;
};

using cdd_pregc_hook_t = void (*)();
using cdd_gc_hook_t = void (*)(const cdd_gc_stats*);
using cdd_rehash_hook_t = void (*)(const cdd_rehash_stats*);

// ---- References -------------------------------------------------------------
inline cdd_node* cdd_node_of(cdd_ref r) { return reinterpret_cast<cdd_node*>(r & ~cdd_ref{1}); }
inline cdd_ref cdd_neg(cdd_ref r) { return r ^ 1; }
inline uint32_t cdd_level_of(cdd_ref r) { return cdd_node_of(r)->word & 0xfffff; }
inline uint32_t cdd_count_of(cdd_ref r) { return (cdd_node_of(r)->word >> 20) & 0x3ff; }

cdd_ref cdd_false();
cdd_ref cdd_true();
bool cdd_is_terminal(cdd_ref r);
bool cdd_is_extra_terminal(cdd_ref r);
bool cdd_is_true(cdd_ref r);
bool cdd_is_false(cdd_ref r);
int cdd_terminal_index(cdd_ref r);
/// Number of entries of a clock node (2 for a boolean node, 0 for terminals).
int cdd_node_size(cdd_ref r);
/// Entry k of a clock node, without the reference's flag applied.
const cdd_elem* cdd_node_elems(cdd_ref r);
/// Low and high child of a boolean node, without the reference's flag applied.
cdd_ref cdd_bdd_low(cdd_ref r);
cdd_ref cdd_bdd_high(cdd_ref r);

// ---- Lifecycle (package frame) -------------------------------------------
int cdd_init(int maxsize, int cache_size, int stack_size);
int cdd_ensure_running();
void cdd_done();
int cdd_is_running();
void cdd_set_pregc_hook(cdd_pregc_hook_t h);
void cdd_set_gc_hook(cdd_gc_hook_t h);
void cdd_set_rehash_hook(cdd_rehash_hook_t h);
void cdd_set_ignored_hook(void (*h)());
const char* cdd_version_string();
int cdd_version_number();
int cdd_add_clocks(int n);
int cdd_add_bddvars(int n);
int cdd_add_terminals(int n);
int cdd_clock_count();
int cdd_bddvar_count();
int cdd_terminal_count();
int cdd_level_count();
/// The extra terminal numbered k.
cdd_ref cdd_terminal(int k);
const cdd_level_info* cdd_level_info_at(int level);
/// Level of the clock pair (i, j), i > j.
int cdd_pair_level(int i, int j);
void cdd_report_error(int code);
/// The code of the last error reported (0 before any).
int cdd_last_error();
void cdd_print_gc_report(const cdd_gc_stats* s);
void cdd_print_rehash_report(const cdd_rehash_stats* s);

// ---- Node store ----------------------------------------------------------------
/// A clock node at `level` from n entries in normal form (entry 0 unflagged).
cdd_ref cdd_make_node(int level, const cdd_elem* entries, int n);
cdd_ref cdd_make_node2(int level, cdd_ref low, raw_t bound, cdd_ref high);
cdd_ref cdd_make_bdd_node(int level, cdd_ref low, cdd_ref high);
/// Takes one reference (sticky at 1023); null is ignored.
void cdd_ref_inc(cdd_ref r);
void cdd_deref(cdd_ref r);
/// Collects the pools where it pays.
void cdd_gc();
/// Collects every pool regardless of its free and dead counts.
void cdd_gc_all();
/// Live nodes over all pools (the sentinels excluded).
int64_t cdd_live_nodes();
int64_t cdd_dead_nodes();
int64_t cdd_collection_count();
int64_t cdd_rehash_count();
/// 64 KiB blocks held by all pools.
int64_t cdd_block_count();
/// Buckets and keys of the unique table of `level` in the pool for n
/// entries (n = 0 the boolean pool); -1 when it does not exist.
int cdd_table_buckets(int n, int level);
int cdd_table_keys(int n, int level);

// ---- Apply, reduce, caches -------------------------------------------------
cdd_ref cdd_apply(cdd_ref a, cdd_ref b, int op);
cdd_ref cdd_ite(cdd_ref f, cdd_ref g, cdd_ref h);
cdd_ref cdd_reduce(cdd_ref a);
cdd_ref cdd_apply_reduce(cdd_ref a, cdd_ref b, int op);
inline cdd_ref cdd_and(cdd_ref a, cdd_ref b) { return cdd_apply(a, b, CDD_OP_AND); }
inline cdd_ref cdd_xor(cdd_ref a, cdd_ref b) { return cdd_apply(a, b, CDD_OP_XOR); }
inline cdd_ref cdd_or(cdd_ref a, cdd_ref b)
{
    if (a == 0 || b == 0)
        return 0;
    const cdd_ref r = cdd_apply(a ^ 1, b ^ 1, CDD_OP_AND);
    return r == 0 ? 0 : r ^ 1;
}
void cdd_caches_flush();
void cdd_caches_clean();

// ---- Zones ---------------------------------------------------------------------
cdd_ref cdd_from_dbm(const raw_t* dbm, int dim);
cdd_ref cdd_extract_dbm(cdd_ref a, raw_t* out, int dim);
int cdd_contains(cdd_ref a, const raw_t* dbm, int dim);
cdd_ref cdd_interval(int level, raw_t low, raw_t high);
cdd_ref cdd_upper(int level, raw_t bound);
cdd_ref cdd_interval_clocks(int i, int j, raw_t low, raw_t high);
cdd_ref cdd_bound_clocks(int i, int j, raw_t bound);
cdd_ref cdd_and_interval(cdd_ref a, int level, raw_t low, raw_t high);
cdd_ref cdd_bddvar(int level);
cdd_ref cdd_and_terminal(cdd_ref a, int i);

// ---- Quantification, renaming, interval merging ---------------------------------
/// a with the boolean variables of the levels marked in level_mask and the
/// clocks marked in clock_mask existentially quantified (either mask may be
/// null: nothing of that kind is quantified). A quantified clock's pairs are
/// dropped and the bounds they imply between the remaining clocks are kept;
/// several clocks are quantified one after the other.
cdd_ref cdd_exist(cdd_ref a, const int* level_mask, const int* clock_mask);
/// a with boolean level l read as level_map[l] and clock c as clock_map[c]
/// (either map may be null: that kind is not renamed). A clock map must not
/// send the two clocks of a pair to one clock.
cdd_ref cdd_replace(cdd_ref a, const int* level_map, const int* clock_map);
/// Sets level_mask[l] for every level l whose clock pair holds `clock`.
void cdd_mark_clock_levels(int* level_mask, int clock);
/// a with neighbouring intervals of a node joined wherever the set stays
/// the same, their children joined and merged in turn.
cdd_ref cdd_merge_intervals(cdd_ref a);
/// Internal step of cdd_exist: a (below a node over the pair (i, j) with a
/// masked clock) constrained by the bounds that x_i - x_j in (lower, upper]
/// implies through every node sharing a masked clock with the pair. matrix
/// holds clocks x clocks raw bounds of the quantified intervals above.
cdd_ref cdd_transfer_bounds(cdd_ref a, const int* clock_mask, raw_t lower, int i, int j, raw_t upper,
                            raw_t* matrix);

// ---- Counts, marks and dumps ------------------------------------------------------------------
/// Distinct non-terminal nodes reachable from a; -18 (reported) for null.
int cdd_nodecount(cdd_ref a);
/// Child links of those nodes; -18 (reported) for null.
int cdd_edgecount(cdd_ref a);
void cdd_mark(cdd_ref a);
void cdd_unmark(cdd_ref a);
void cdd_unmark_all(cdd_ref a);
/// Writes every live node of the store, one a line, to `out` (standard
/// error by default; never the protocol channel).
void cdd_dump_nodes(FILE* out = stderr);

// ---- Handle --------------------------------------------------------------------
/// A counted reference to a diagram.
class cdd {
public:
    cdd() : ref_(cdd_false()) { cdd_ref_inc(ref_); }
    cdd(cdd_ref r) : ref_(r) { cdd_ref_inc(ref_); }   // NOLINT: implicit by design
    cdd(const cdd& o) : ref_(o.ref_) { cdd_ref_inc(ref_); }
    cdd(const raw_t* dbm, int dim);
    ~cdd()
    {
        if (ref_ != 0 && cdd_is_running())
            cdd_deref(ref_);
    }
    cdd& operator=(const cdd& o)
    {
        if (ref_ != o.ref_) {
            cdd_ref_inc(o.ref_);
            if (ref_ != 0)
                cdd_deref(ref_);
            ref_ = o.ref_;
        }
        return *this;
    }
    cdd operator=(cdd_ref r)
    {
        if (ref_ != r) {
            cdd_ref_inc(r);
            if (ref_ != 0)
                cdd_deref(ref_);
            ref_ = r;
        }
        return *this;
    }
    cdd_ref handle() const { return ref_; }
    cdd operator!() const { return cdd(ref_ == 0 ? 0 : ref_ ^ 1); }
    cdd operator&(const cdd& o) const { return cdd(cdd_and(ref_, o.ref_)); }
    cdd operator|(const cdd& o) const { return cdd(cdd_or(ref_, o.ref_)); }
    cdd operator^(const cdd& o) const { return cdd(cdd_xor(ref_, o.ref_)); }
    cdd operator-(const cdd& o) const { return cdd(cdd_and(ref_, o.ref_ == 0 ? 0 : o.ref_ ^ 1)); }
    cdd& operator&=(const cdd& o) { return *this = *this & o; }
    cdd& operator|=(const cdd& o) { return *this = *this | o; }
    bool operator==(const cdd& o) const { return ref_ == o.ref_; }

private:
    cdd_ref ref_;
};

inline cdd cdd_reduce(const cdd& a) { return cdd(cdd_reduce(a.handle())); }

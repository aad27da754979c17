// Every key constant, as the including translation unit sees it: the list
// has internal linkage, so each unit evaluates the addresses on its own.
#pragma once

#include "engine/pipeline/keys.h"

#include <vector>

namespace {

// Returns pointers rather than strings, so comparing two lists with == compares addresses, element
// by element. The attribute silences the warning in a unit that includes the header without
// calling the function.
[[maybe_unused]] std::vector<const char*> keyList()
{
    using namespace pipeline::keys;
    // Written by hand: a key that is left out escapes the tests of both addresses and texts. It
    // now holds 38 keys from the outer namespace and 34 from murn, and the text test expects
    // exactly these counts by prefix, so adding a key here means raising one of them.
    return {SYSTEM, JOB, EXPRESSION, STOP, REACHEDSTATE, MINCOST, TRACESTORE, CHECKTRACE, TARGET_ORDER,
            SUP_FEEDBACK, STRATEGY, SPACEOPT, SILENT, TELEMETRY, RECORD_SOURCE, COLOR_STATE_SET, STATE_ORDER,
            PASSEDSIZE, PRUNING, PRIORITYFUNCTION, RANDOMISE, SCALARSET_INFO, EXPRESSION_INFO, EXTRAPOLATE_LU,
            FEEDBACK, SMCOPTIONS, OPTIONTRACE, PROBABILITY_BOUND, RANDOPTIONS, LIVENESS, OPTIMALITY, REUSE,
            REUSE_KEYS, REDUCE, SUPCOST, INFCOST, EDGESELECTOR, EXTRAPOLATOR_FILTER, murn::MURNWIN,
            murn::MURNLOSE, murn::MURNSTATESET, murn::STORESTRATEGY, murn::MURNBUCHI, murn::MURNFORCE_EXPLORE_ALL,
            murn::MURNCOOPERATE, murn::MURNPRUNE_AU, murn::BACKPROPAGATEALL, murn::MURNGOALCOUNTER,
            murn::MURNWINCOUNTER, murn::MURNDEFAULTSEARCH, murn::MURNFORWARDSEARCH, murn::MURNBACKWARDSEARCH,
            murn::POMURNSTATESTORAGE, murn::POMURNSETGRAPH, murn::POMURNPWLIST, murn::MURN_FORWARD_FILTER,
            murn::MURN_BACKWARD_FILTER, murn::MAX_RECV_REQNUM, murn::MAX_SEND_REQNUM, murn::LOCAL_WAITING_LIST,
            murn::TILOG, murn::TIERROR, murn::TIOCHECK, murn::TIQUOTIENTIO, murn::TIGRAPHS, murn::MURNIMPLCHECKSINK,
            murn::MURNSPECCHECKSINK, murn::MURNOUTPUTS, murn::MURNINPUTS, murn::MURNFEEDBACK, murn::MURNPROCESS,
            murn::MURNGENEMPTY};
}

}  // namespace

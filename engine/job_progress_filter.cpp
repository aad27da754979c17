/*
 * Makes a progress filter that only forwards states until a job is set.
 */
#include "engine/job_progress_filter.h"

#include "system/symbolic_state.h"

pipeline::Connectable* jobProgressFilterNew(ComponentRegistry*) { return new JobProgressFilter<SymbolicState>(); }

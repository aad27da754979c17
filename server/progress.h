// Progress reports of running jobs and the listener that receives them.
#pragma once

#include <cstdint>

// One progress sample. Memory figures in kB, times in ms, the timestamp in ms
// since 1 January 1601 UTC.
struct progress_info
{
    int32_t load = 0;  // the search's "Load" statistic, 0 when it publishes none
    uint64_t vm = 0;
    uint64_t rss = 0;
    uint64_t cache = 0;  // always 0
    uint64_t avail = 0;
    uint64_t swap = 0;
    uint64_t swapfree = 0;
    uint64_t user = 0;
    uint64_t sys = 0;
    uint64_t timestamp = 0;
};

class progress_listener
{
public:
    // Called between two steps of a job; true means stop the job.
    virtual bool report_progress(const progress_info& info) = 0;
    virtual ~progress_listener() = default;
};

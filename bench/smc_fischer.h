// The model and job of the statistical benchmarks: Fischer's protocol for
// five processes, with exponential waiting where no invariant bounds the
// delay, and the benchmarks' job.
#pragma once

#include "bench/bench_job.h"

namespace smc_bench {

// Holds the model as XML text that benchmarks parse from memory, and makes BenchJob available
// under this namespace. The system line names P without arguments, so there is one process for
// each pid from 1 to 5, and id == 0 is left to mean that no process has claimed entry. The 2 in
// the invariant of req and in the guard x > 2 belong together: a process waits longer than another
// can take to write id, so change both or neither.
inline const char* const fischer = R"(<?xml version="1.0" encoding="utf-8"?>
<nta>
  <declaration>const int N = 5; typedef int[1,N] id_t; int id = 0;</declaration>
  <template>
    <name>P</name>
    <parameter>const id_t pid</parameter>
    <declaration>clock x;</declaration>
    <location id="a"><name>A</name><label kind="exponentialrate">1</label></location>
    <location id="r"><name>req</name><label kind="invariant">x &lt;= 2</label></location>
    <location id="w"><name>wait</name><label kind="exponentialrate">1</label></location>
    <location id="c"><name>cs</name><label kind="exponentialrate">1</label></location>
    <init ref="a"/>
    <transition><source ref="a"/><target ref="r"/><label kind="guard">id == 0</label><label kind="assignment">x = 0</label></transition>
    <transition><source ref="r"/><target ref="w"/><label kind="assignment">x = 0, id = pid</label></transition>
    <transition><source ref="w"/><target ref="r"/><label kind="guard">id == 0</label><label kind="assignment">x = 0</label></transition>
    <transition><source ref="w"/><target ref="c"/><label kind="guard">x &gt; 2 &amp;&amp; id == pid</label></transition>
    <transition><source ref="c"/><target ref="a"/><label kind="assignment">id = 0</label></transition>
  </template>
  <system>system P;</system>
</nta>)";

using bench_support::BenchJob;

} // namespace smc_bench

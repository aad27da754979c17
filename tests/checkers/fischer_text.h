#pragma once
// Fischer's mutual exclusion protocol as a model text, for the checkers'
// tests and benchmarks.

#include <sstream>
#include <string>

namespace checkers_test {

// n processes P(1) .. P(n), the constant k (req: x <= k; wait -> cs: x > k)
// and, when csBound is not negative, an invariant x <= csBound on cs (then
// every process leaves cs). Under location-based extrapolation the largest
// discrete part holds n! zones.
inline std::string fischer(int n, int k = 2, int csBound = 4)
{
    std::ostringstream os;
    os << R"(<?xml version="1.0" encoding="utf-8"?><nta><declaration>const int N = )" << n << "; const int k = " << k
       << R"(; typedef int[1,N] id_t; int[0,N] id = 0;</declaration>
<template><name>P</name><parameter>const id_t pid</parameter><declaration>clock x;</declaration>
<location id="a"><name>A</name></location>
<location id="req"><name>req</name><label kind="invariant">x &lt;= k</label></location>
<location id="wait"><name>wait</name></location>
<location id="cs"><name>cs</name>)";
    if (csBound >= 0)
        os << R"(<label kind="invariant">x &lt;= )" << csBound << "</label>";
    os << R"(</location>
<init ref="a"/>
<transition><source ref="a"/><target ref="req"/><label kind="guard">id == 0</label><label kind="assignment">x = 0</label></transition>
<transition><source ref="req"/><target ref="wait"/><label kind="guard">x &lt;= k</label><label kind="assignment">x = 0, id = pid</label></transition>
<transition><source ref="wait"/><target ref="req"/><label kind="guard">id == 0</label><label kind="assignment">x = 0</label></transition>
<transition><source ref="wait"/><target ref="cs"/><label kind="guard">id == pid &amp;&amp; x &gt; k</label><label kind="assignment">x = 0</label></transition>
<transition><source ref="cs"/><target ref="a"/><label kind="assignment">id = 0</label></transition>
</template><system>system P;</system></nta>)";
    return os.str();
}

} // namespace checkers_test

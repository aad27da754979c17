// The model of the compiler's whole-model benchmark: 500 processes of one
// template with 10 locations and 20 edges each (guards with a clock
// constraint, updates with a reset).
#pragma once

#include <string>

namespace bench_models {

// Builds the model text by plain concatenation, with nothing to parameterise. The 500 processes
// come from the template parameter's range 0 to 499, since the system line names P without
// arguments and so instantiates it once per value.
inline std::string fiveHundredProcesses()
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><nta><declaration>int[0,4] v; chan go;"
                      "</declaration><template><name>P</name><parameter>const int[0,499] i</parameter>"
                      "<declaration>clock x; int[0,9] n;</declaration>";
    for (int l = 0; l < 10; ++l)
        xml += "<location id=\"l" + std::to_string(l) + "\"><name>L" + std::to_string(l) +
               "</name><label kind=\"invariant\">x &lt;= " + std::to_string(l + 5) + "</label></location>";
    xml += "<init ref=\"l0\"/>";
    // The step-1 edge sends on go and the step-3 edge receives, so each location has one of each.
    for (int l = 0; l < 10; ++l)
        for (int step : {1, 3}) {
            // The modulo wraps the ring: from l9, step 3 leads to l2.
            const std::string source = "l" + std::to_string(l), target = "l" + std::to_string((l + step) % 10);
            // Both halves of a synchronisation increment v, so the modulo 5 keeps it in range: 3
            // becomes 4, then 0.
            xml += "<transition><source ref=\"" + source + "\"/><target ref=\"" + target +
                   "\"/><label kind=\"guard\">x &gt;= i % 7 + 1 &amp;&amp; v &lt; 4</label>"
                   "<label kind=\"synchronisation\">go" +
                   (step == 1 ? "!" : "?") +
                   "</label><label kind=\"assignment\">v = (v + 1) % 5, n = (n + 1) % 10, x = 0</label>"
                   "</transition>";
        }
    xml += "</template><system>system P;</system></nta>";
    return xml;
}

} // namespace bench_models

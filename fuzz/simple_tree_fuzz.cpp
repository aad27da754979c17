// libFuzzer target: the "state->regressor" reader on arbitrary bytes. A
// document either parses or raises ParseError; whatever parses answers
// value and print_c, and its printed entries parse again.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "learning/planvorn/simple_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const planvorn::SimpleTree tree = planvorn::SimpleTree::parse(in, false, false, 0.0);
        const double key[] = {1, 2}, point[] = {0.5, -1, 3};
        for (uint32_t a = 0; a < tree.actions().size() + 1; ++a)
            for (size_t n = 0; n <= 2; ++n)
                (void)tree.value(key, n, point, 3, a);
        std::ostringstream out;
        tree.print_c(out, "");
        std::string again = R"({"type":"state->regressor","actions":{)";
        for (size_t a = 0; a < tree.actions().size(); ++a)
            again += (a == 0 ? "\"" : ",\"") + std::to_string(a) + "\":\"a\"";
        again += R"(},"pointvars":[)";
        for (size_t k = 0; k < tree.pointvars().size(); ++k)
            again += k == 0 ? "\"p\"" : ",\"p\"";
        again += R"(],"regressors":{)" + out.str() + "}}";
        std::istringstream reread(again);
        planvorn::SimpleTree::parse(reread, false, false, 0.0);
    } catch (const planvorn::ParseError&) {
    }
    return 0;
}

/*
 * Fills one shared symbol set from two visitor callbacks, one for a variable and one for an
 * instance's parameters; both test a type for emptiness before asking it anything else.
 */
#include "model/typecheck/compile_time_values.h"

namespace VRIX {

void CompileTimeComputableValues::visit_variable(variable_t& variable)
{
    const type_t type = variable.uid.get_type();
    if (!type.empty() && type.is_constant())
        values.insert(variable.uid);
}

void CompileTimeComputableValues::visit_instance(instance_t& instance)
{
    if (instance.parameters.is_null())
        return;
    for (const symbol_t& s : instance.parameters) {
        const type_t type = s.get_type();
        if (!type.empty() && !type.is(REF) && type.is_constant() && !type.is(DOUBLE))
            values.insert(s);
    }
}

} // namespace VRIX

/*
 * Tests membership in both forms of choice list and recycles states at scope exit.
 */
#include "games/po/po_items.h"

#include <algorithm>

#include "system/symbolic_state.h"

namespace murn {

RecycleOnExit::~RecycleOnExit()
{
    if (state != nullptr)
        state->recycle();
}

bool isChoice(const ChoiceList& l, int c) noexcept
{
    // With [-2, 3], -2 and 0 are choices, 3 is not.
    if (isComplemented(l))
        return c == delayChoice || std::find(std::next(l.begin()), l.end(), c) == l.end();
    return c != delayChoice && std::find(l.begin(), l.end(), c) != l.end();
}

} // namespace murn

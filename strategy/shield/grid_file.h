// The grid strategy file: a grid shield (strategy/shield/grid_strategy.h)
// stored as JSON so that it can be loaded again for the same model.
//
// quenz::Strategy::print writes it; loadGridStrategy reads it. The members,
// in the order written (the envelope ones are strategy/shield/strategy_file.h's):
//   "type" "grid", "version" 1.000000,
//   "n_actions"              the action count (8 bits; not read),
//   "bounds"                 [ [ lower... ], [ upper... ] ]  (read),
//   "out_of_bounds_is_safe"  true or false                   (read),
//   "variables"              axis number to axis name        (not read),
//   "state_mapping"          the axes                        (read),
//   "discrete_variables"     the Location and Variable axes  (not read),
//   "id_to_actionset"        action-set value to action numbers (not read):
//                            every subset for up to 12 actions, beyond that
//                            only the sets the cells hold,
//   "actions"                the action table                (read, compared),
//   "granularity"            the cell width per axis         (read),
//   "size"                   the cells along each axis       (not read),
//   "cells"                  one action set per cell, in cell order (read).
// An action set is a number whose bit k allows action k; a file holds 32
// bits per set, so a grid of more than 32 actions cannot be written.
// Numbers of bounds and widths are written in their shortest exact form, so
// that a loaded grid has the cells it was written with: printing a loaded
// strategy gives the text of its file again, byte for byte, when that file
// was written by print.
#pragma once

#include <filesystem>
#include <memory>

#include "strategy/shield/grid_strategy.h"
#include "strategy/shield/strategy_file.h"

class System;

namespace quenz {

/// The grid shield of a grid file for the model of system. The envelope's
/// errors (strategy/shield/strategy_file.h); "$missing_key\n" and the JSON
/// library's text for a read member that is absent or of the wrong JSON type
/// ("out_of_bounds_is_safe" must be true or false); "$missing_key\n" naming
/// the member for a state mapping whose length is not the axis count of
/// "bounds", a width that is not positive and finite, a "cells" list whose
/// length is not the grid's cell count, and a set holding an action the
/// model does not have; "$edge_mismatch\n". Not converted: the errors of a
/// box whose corners differ in length or are not ordered, of a granularity
/// of another length than the bounds, of a grid too large, and the
/// library's out-of-range error for a state-mapping entry shorter than two.
/// The strategy leaves the grid safely (out-of-bounds mode 1) when
/// "out_of_bounds_is_safe" is true and unsafely (mode 2) otherwise; its cells
/// are exactly the file's (no synthesis is run).
std::shared_ptr<Strategy> loadGridStrategy(const std::filesystem::path& path, std::shared_ptr<System> system);

} // namespace quenz

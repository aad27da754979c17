// The components of smc/ that a ModelChecker makes by name.
//
// The engine cannot name the statistical checkers, so a checker's owner (the
// server's engine checker, tests) installs them through its registry
// extension, together with the other layers' components (see
// checkers/components.h).
#pragma once

class ComponentRegistry;

namespace smc {

/// Registers "proba-checker" (ProbaChecker, smc/proba_checker.h).
void installComponents(ComponentRegistry& registry);

} // namespace smc

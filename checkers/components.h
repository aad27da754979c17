// The components of checkers/ that a ModelChecker makes by name.
//
// The engine cannot name the classes above it, so a checker's owner (the
// server's engine checker, tests) installs them as its registry extension:
//
//   checker.setRegistryExtension(checkers::installComponents);
//
// which runs on the registry after the defaults of every rebuild.
#pragma once

class ComponentRegistry;

namespace checkers {

/// Registers "deadlock-expression" (DeadlockExpr, checkers/deadlock.h),
/// "liveness-checker" (LivenessChecker, checkers/liveness_checker.h) and
/// the nested "leads-to-checker" (LeadsToChecker,
/// checkers/leads_to_checker.h).
void installComponents(ComponentRegistry& registry);

} // namespace checkers

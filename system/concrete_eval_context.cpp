/*
 * Hands out the borrowed state pointer and does no evaluation itself.
 */
#include "system/concrete_eval_context.h"

ConcreteState* ConcreteEvalContext::getConcreteState() { return state; }

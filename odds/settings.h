// What the odds' functions share in taking their settings: the budget of
// one computation, the refusals of what the native numbers cannot hold,
// and the interpreter's numbers the rules' object arithmetic uses.
#pragma once

#include "arith/object_arith.h"
#include "chain_solver.h"
#include "exact_odds.h"
#include "pyref.h"
#include "session/representation.h"

#include <cstdint>

namespace tarnix::odds {

// Results certain to this much.
inline constexpr double tolerance = 1e-9;

// The module's budget: at most 2·10^7 states, lowered to `max_states`
// (borrowed; null for none), and the memory the machine has available.
// `function` names the caller in the errors.
Budget budget_for(PyObject *max_states, const char *function);

bool is_int_or_float(PyObject *x) noexcept;

// Whether any of the first `count` settings is an infinite or NaN float.
bool any_not_finite(PyObject *const *settings, int count) noexcept;

// A session that starts with such a setting: no lattice of balances.
[[noreturn]] void refuse_not_finite(const char *function);

[[noreturn]] void beyond_native_numbers(const char *function);

// Whole settings are taken as 64-bit integers up to this size, so that no
// balance, stake or return of a session can overflow.
inline constexpr std::int64_t largest_int = std::int64_t{1} << 58;
bool beyond_int_chains(const NativeSettings<std::int64_t> &settings) noexcept;

// The interpreter's own `round`, whoever calls.
Ref builtin_round();
// The numbers the object arithmetic uses, made at load.
ObjectNumbers object_numbers() noexcept;

} // namespace tarnix::odds

// The entry points' parameters, and what each entry point does once its
// arguments are bound.  `module` is the module `Tarnix` (its dictionary is
// the namespace every name is looked up in); `arguments` are borrowed, in
// the order of the entry point's parameters, which the enums beside each
// list index.
#pragma once

#include "pyref.h"

#include <iterator>

namespace tarnix {

inline constexpr const char *strategy_parameters[] = {
    "casino", "table",  "currency", "base_unit", "initial_balance", "goal",
    "max_loss", "center", "to_addr", "version",  "liveStats"};
namespace strategy_argument {
enum : std::size_t { casino, table, currency, base_unit, initial_balance, goal, max_loss, center,
                     to_addr, version, liveStats };
} // namespace strategy_argument
static_assert(std::size(strategy_parameters) == strategy_argument::liveStats + 1);

// Tarnix_Simulator's and Tarnix_Percentage's
inline constexpr const char *session_parameters[] = {"base_unit", "initial_balance", "goal",
                                                     "max_loss"};
namespace session_argument {
enum : std::size_t { base_unit, initial_balance, goal, max_loss };
} // namespace session_argument
static_assert(std::size(session_parameters) == session_argument::max_loss + 1);

// Tarnix_Optimal_Base_Unit's
inline constexpr const char *search_parameters[] = {"casino",          "table", "currency",
                                                    "initial_balance", "goal",  "max_loss"};
namespace search_argument {
enum : std::size_t { casino, table, currency, initial_balance, goal, max_loss };
} // namespace search_argument
static_assert(std::size(search_parameters) == search_argument::max_loss + 1);

Ref play_live_session(PyObject *module, PyObject *const *arguments);      // Tarnix_Strategy
// Tarnix_Simulator; `thread` is the current thread, which the caller has
// looked up already.
Ref simulate_session(PyThreadState *thread, PyObject *module, PyObject *const *arguments);
Ref estimate_success(PyObject *module, PyObject *const *arguments);       // Tarnix_Percentage
Ref find_optimal_base_unit(PyObject *module, PyObject *const *arguments); // ..._Optimal_Base_Unit

// Whether `function` is this module's own Tarnix_Simulator.
bool is_own_simulator(PyObject *module, PyObject *function) noexcept;

// The success percentage of Tarnix_Percentage, without its output line;
// `settings` in the order of session_parameters.
double success_percentage(PyObject *module, PyObject *const *settings);

} // namespace tarnix

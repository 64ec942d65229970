// Simulated sessions on one call's settings, in the fastest representation
// that is exactly the interpreter's arithmetic for them.
#pragma once

#include "native_arith.h"
#include "object_arith.h"
#include "simulated_session.h"

#include <optional>

namespace tarnix {

class Simulator {
public:
    // `settings`: base_unit, initial_balance, goal, max_loss, borrowed; they
    // and `module` outlive the simulator.
    Simulator(PyObject *module, PyObject *const *settings);

    Outcome play(); // throws PythonError

    // Before interpreter code runs between sessions.
    void release() { spins_.release(); }

    // Counts the moments at which interpreter code may have run.
    std::uint64_t interpreter_turns() const noexcept { return spins_.interpreter_turns(); }

private:
    // The representation for the settings, if a native one serves.
    bool use_integers();
    void use_doubles();

    template <class Arith>
    Outcome play_natively(const Arith &arith, const Limits<Arith> &limits);
    Outcome play_on_objects();

    PyObject *const *settings_;
    Ref round_;
    std::optional<Int64Arith> whole_;
    std::optional<Limits<Int64Arith>> whole_limits_;
    std::optional<RealArith> real_;
    std::optional<Limits<RealArith>> real_limits_;
    Spins spins_;
};

Ref outcome_object(Outcome outcome);

} // namespace tarnix

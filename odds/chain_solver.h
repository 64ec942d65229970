// The absorbing chain of one setting's sessions, laid out along the balance,
// and how its expected visits are found and certified.
//
// A state is a balance before a spin (on a lattice: the start plus whole
// multiples of the step that every change of the balance is made of) and a
// small state.  A small state goes on from the least balance at which its
// level's stake fits; at a given balance the small states that go on are a
// prefix of them in that order, so a balance's states lie side by side.
// odds/README.md holds the invariants, the solver's design and the proof of
// the certificate.
#pragma once

#include "pyref.h"
#include "rules/spin_class.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tarnix::odds {

// How many of the wheel's numbers fall in each class of spin, by class
// (straight-up, six-line, corner, miss): the chain's probabilities are
// these counts over the wheel's numbers.
inline constexpr std::array<int, spin_classes> numbers_of_class = [] {
    std::array<int, spin_classes> numbers{};
    for (SpinClass c : number_classes)
        ++numbers[static_cast<std::size_t>(c) - 1];
    return numbers;
}();

struct Move {
    int numbers;           // of the wheel's, whose spins make this move
    double probability;    // numbers / 37, rounded
    std::int64_t shift;    // lattice steps
    int next;              // the small state it leads to; -1: none that goes on
    std::int64_t no_below; // a session ending below this index ends "no", else None
};

inline double probability_of(int numbers) noexcept
{
    return static_cast<double>(numbers) / roulette_numbers;
}

struct SmallState {
    std::int64_t live_from; // the first lattice index at which it goes on
    std::vector<Move> moves;
};

struct Chain {
    std::vector<SmallState> small; // by `live_from`
    std::int64_t balances = 0;     // lattice indices 0 .. balances − 1 lie below the target
    std::int64_t start_index = 0;
    int start_state = 0;

    // The number of states: every small state at every balance where it goes on.
    std::int64_t states() const noexcept;
    // The visits are laid out with a slot for every small state at every
    // balance, those that do not go on holding 0.
    std::int64_t slots() const noexcept
    {
        return balances * static_cast<std::int64_t>(small.size());
    }
    std::int64_t slot(std::int64_t balance, std::int64_t small_state) const noexcept
    {
        return balance * static_cast<std::int64_t>(small.size()) + small_state;
    }
};

// What one session comes to.  From the solver the final balance is in
// lattice steps from the start; the session's chain turns it into units.
struct Odds {
    double yes = 0, no = 0, none = 0;
    double spins = 0;
    double final_balance = 0;
    std::int64_t states = 0;
    double error_bound = 0;
};

// A setting without an exact answer here, found where the interpreter's
// lock may be released: raised as a ValueError once it is held again, with
// the setting's states where they are known.
struct Refused {
    std::string text;
    std::int64_t states = -1;
};

// How far one computation may go.
struct Budget {
    double states;    // states at the most
    double bytes;     // of memory for the solver, at the most
    double tolerance; // of the results' certificate
};

// The interpreter's lock released for the life of the object, by the
// thread that holds it.
class ReleasedLock {
public:
    ReleasedLock() noexcept : state_(PyEval_SaveThread()) {}
    ReleasedLock(const ReleasedLock &) = delete;
    ReleasedLock &operator=(const ReleasedLock &) = delete;
    ~ReleasedLock() { PyEval_RestoreThread(state_); }
    PyThreadState *state() const noexcept { return state_; }

private:
    PyThreadState *state_;
};

// Where a long computation looks at pending signals: after every
// `interval` state updates (a fixed amount of work, so that how much a
// computation does after a signal does not depend on the machine).  Used
// only on the thread that released the lock: a look takes the lock back for
// the moment and throws PythonError if a signal handler raised.
class Watch {
public:
    static constexpr std::int64_t interval = std::int64_t{1} << 21;

    // `released`: the thread state its thread released, null if it holds
    // the lock.  `progress`, if given, follows the work done (for tests).
    explicit Watch(PyThreadState *released = nullptr,
                   std::atomic<std::int64_t> *progress = nullptr) noexcept
        : released_(released), progress_(progress)
    {
    }

    // `updates` more state updates done; a look at the signals when an
    // interval is full.
    void did(std::int64_t updates)
    {
        done_ += updates;
        if (progress_ != nullptr)
            progress_->store(done_, std::memory_order_relaxed);
        if (done_ >= next_check_) {
            next_check_ = done_ + interval;
            check();
        }
    }
    std::int64_t done() const noexcept { return done_; }

private:
    void check();

    PyThreadState *released_;
    std::atomic<std::int64_t> *progress_;
    std::int64_t done_ = 0;
    std::int64_t next_check_ = interval;
};

// An allocator that leaves the numbers it makes room for unset, so that the
// solver's threads, not the one that allocates, first touch (and zero) the
// pages of the vectors: a fresh vector of millions of slots otherwise costs
// thousands of page faults in a row.
template <class T>
struct Unset : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <class U>
    struct rebind {
        using other = Unset<U>;
    };
    template <class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

// The visits by slot, as solve() lays them out.
using Visits = std::vector<double, Unset<double>>;

// The solver's memory for a chain, in bytes, allocated only after the
// budget has been checked.
double solver_bytes(const Chain &chain);

// The expected number of visits to every state from the start, by slot,
// found by multigrid cycles over the balances until the certificate proves
// each probability to within `tolerance`.  Throws Refused, in the name of
// `function`, if the cycles stop making progress; PythonError where `watch`
// raises.
struct Solved {
    Visits visits;
    double error_bound;
    int cycles;
};
Solved solve(const Chain &chain, double tolerance, Watch &watch, const char *function);

// The proven bound on the error of each probability that `visits` give
// (hᵀρ ≤ max(Σρ⁺, Σρ⁻) for the residual ρ of the visits' equations,
// computed in 37ths with its rounding bounded; see odds/README.md).
double certified_bound(const Chain &chain, std::span<const double> visits, Watch &watch);

// What the visits come to: the three results' probabilities, the spins
// and the final balance (lattice steps from the start), with the rounding
// of these sums added to `error_bound`.
Odds outcome(const Chain &chain, std::span<const double> visits, double error_bound);

} // namespace tarnix::odds

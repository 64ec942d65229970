#include "chain_solver.h"

#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnix::odds {

void Watch::check()
{
    if (released_ == nullptr) {
        if (PyErr_CheckSignals() < 0)
            throw PythonError{};
        return;
    }
    PyEval_RestoreThread(released_);
    const int status = PyErr_CheckSignals();
    released_ = PyEval_SaveThread();
    if (status < 0)
        throw PythonError{};
}

std::int64_t Chain::states() const noexcept
{
    std::int64_t total = 0;
    for (const SmallState &s : small)
        total += std::max<std::int64_t>(0, balances - std::max<std::int64_t>(0, s.live_from));
    return total;
}

namespace {

// The multigrid's shape, chosen by measurement on the benchmark's longest
// sessions: coarser levels down to this many balances; two sweeps before
// and after each coarse correction (one fewer on the finest level doubles
// the cycles); from level `twice_from_level` down every coarse problem is
// solved by two cycles (a W-cycle), which long sessions need, while the
// finest levels, where a pass costs most, are visited once; the coarsest
// level is swept `coarsest_sweeps` times a visit.  The Galerkin levels
// (for walks with almost no drift, measured on those) need the W-cycle
// from the second level and more sweeps on the coarsest: with the shape
// of the halved ones they take about six times the cycles.
constexpr std::int64_t coarsest_balances = 64;
constexpr int sweeps_around = 2;
struct Shape {
    int twice_from_level;
    int coarsest_sweeps;
};
constexpr Shape halved_shape{4, 4};
constexpr Shape galerkin_shape{2, 16};
// A level's balances are swept in runs, each by one thread: at least this
// many (of two balances or more), more on long levels (runs of at least
// this many balances and states), at most this many.  Each run boundary
// delays what gains carry across it by a sweep, so many runs take more
// cycles; four cost none on the coarse levels, whose passes are short and
// many.  The runs do not depend on the machine's processors, nor do the
// results.
constexpr std::int64_t least_runs = 4;
constexpr std::int64_t least_run_balances = 2048;
constexpr std::int64_t least_run_slots = std::int64_t{1} << 17;
constexpr std::int64_t most_runs = 8;
// How long a thread of the pool spins for the next pass before it sleeps:
// the passes of a cycle follow each other within microseconds.
constexpr std::chrono::microseconds spin_time{200};
// What a state reads from the last sweep lies far above it (a loss moves
// the balance down by up to a few thousand balances), in streams too many
// for the processor's own prefetching: a pass asks for those lines this
// many balances ahead, every this many slots of them (a cache line of
// doubles).
constexpr std::int64_t prefetch_balances = 2;
constexpr std::ptrdiff_t prefetch_spacing = 8;
// The cycles stop making progress when the residual has not halved in this
// many cycles, and give up after this many in any case.
constexpr int patience = 6;
constexpr int most_cycles = 200;
// The coarser levels are built anew by Galerkin products once a cycle,
// from this one on, leaves more than this share of the residual (the
// benchmark's long settings leave 2 to 17 % a cycle, walks with almost no
// drift 60 to 100 %).  A Galerkin cycle costs about this many halved ones
// (the W-cycles and the wider coarse lists), so after this many cycles
// the Galerkin levels are kept only if the last of them took off more
// than that many halved ones did.
constexpr int switch_after = 3;
constexpr double slow_cycle = 0.25;
constexpr double galerkin_cost = 3;
constexpr int galerkin_trial = 3;
// The certificate is computed once the residual expected after the next
// cycle lies this far below the tolerance, leaving room for its rounding.
constexpr double certify_below = 0.5;

inline void pause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins while `busy()` holds, for at most `spin_time`; whether it still holds.
template <class F>
bool spin_while(F busy)
{
    const auto until = std::chrono::steady_clock::now() + spin_time;
    for (;;) {
        for (int p = 0; p < 64; ++p) {
            if (!busy())
                return false;
            pause();
        }
        if (std::chrono::steady_clock::now() > until)
            return busy();
    }
}

// Threads that run the pieces of one pass, the calling thread among them;
// a pass returns when every piece is done.  Pieces write apart, so the
// result does not depend on how many threads there are.  The threads spin
// a while for the next pass before they sleep, and the caller spins for the
// last piece: the coarse levels' passes take microseconds.
class Workers {
public:
    explicit Workers(int threads)
    {
        for (int t = 1; t < threads; ++t) {
            try {
                threads_.emplace_back([this] { serve(); });
            }
            catch (const std::system_error &) {
                break; // the threads started, and the caller's, take every piece
            }
        }
    }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;
    ~Workers()
    {
        closing_.store(true, std::memory_order_relaxed);
        round_.fetch_add(1, std::memory_order_release);
        round_.notify_all();
        for (std::thread &t : threads_)
            t.join();
    }

    // Calls `piece(p)` for every p from 0 to `pieces` − 1.
    template <class F>
    void run(std::size_t pieces, F piece)
    {
        if (threads_.empty() || pieces < 2) {
            for (std::size_t p = 0; p < pieces; ++p)
                piece(p);
            return;
        }
        const std::function<void(std::size_t)> job = piece;
        job_ = &job;
        pieces_ = pieces;
        next_.store(0, std::memory_order_relaxed);
        busy_.store(static_cast<int>(threads_.size()), std::memory_order_relaxed);
        round_.fetch_add(1, std::memory_order_release);
        round_.notify_all();
        take_pieces(job);
        // Every thread takes part in every pass, if only to find no piece
        // left, so that none is still reading this pass's job after it.
        const auto helping = [&] { return busy_.load(std::memory_order_acquire) != 0; };
        if (spin_while(helping))
            while (helping())
                std::this_thread::yield();
    }

private:
    void take_pieces(const std::function<void(std::size_t)> &job)
    {
        for (;;) {
            const std::size_t p = next_.fetch_add(1, std::memory_order_relaxed);
            if (p >= pieces_)
                return;
            job(p);
        }
    }

    void serve()
    {
        int seen = 0;
        for (;;) {
            const auto idle = [&] { return round_.load(std::memory_order_acquire) == seen; };
            if (spin_while(idle))
                while (idle())
                    round_.wait(seen, std::memory_order_acquire);
            seen = round_.load(std::memory_order_acquire);
            if (closing_.load(std::memory_order_relaxed))
                return;
            take_pieces(*job_);
            busy_.fetch_sub(1, std::memory_order_release);
        }
    }

    std::vector<std::thread> threads_;
    // Written before `round_` moves on, read after: the pass's job.
    const std::function<void(std::size_t)> *job_ = nullptr;
    std::size_t pieces_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<int> round_{0}, busy_{0};
    std::atomic<bool> closing_{false};
};

// One level of the multigrid.  The finest is the chain itself: a state's
// visits are the start's one and what its predecessors send it.  Each
// coarser level takes two neighbouring balances as one state of each small
// state, and a move's shift is halved (an odd shift split evenly between
// the two shifts around its half), so that it moves what is smooth along
// the balance as the finer level does; its right-hand side is the finer
// residual by full weighting, and what it finds is interpolated back.  Its
// states lie as the finest's, slot by slot.
//
// Its balances are swept in runs, each by one thread, upwards: within a run
// a state reads what lower balances of its run, and lower small states of
// its balance, sent in this sweep (a run of gains arrives within it),
// everything else as the last sweep left it.  So a sweep reads one vector
// and writes another, and its result does not depend on the threads.
class Level {
public:
    explicit Level(const Chain &chain)
        : balances_(chain.balances), small_(static_cast<std::int64_t>(chain.small.size())),
          live_from_(chain.small.size()), in_(chain.small.size()),
          start_(static_cast<std::size_t>(chain.slot(chain.start_index, chain.start_state)))
    {
        for (std::size_t k = 0; k < chain.small.size(); ++k) {
            live_from_[k] = std::max<std::int64_t>(0, chain.small[k].live_from);
            for (const Move &m : chain.small[k].moves)
                if (m.next >= 0)
                    in_[static_cast<std::size_t>(m.next)].push_back(
                        {m.probability, static_cast<int>(k), m.shift});
        }
        finish();
    }

    // How a coarser level's equations are built.  `Halved`: the chain's
    // own moves with every shift halved (an odd one split evenly between
    // the two shifts around its half).  Cheap, and it keeps a move's mean,
    // but each split adds variance, level by level, until it dwarfs that of
    // a walk with little drift.  `Galerkin`: the finer equations
    // themselves, restricted and interpolated (R·A·P with the full
    // weighting and the interpolation of the cycle), which keep what a
    // smooth correction does to the finer residual; a state then also
    // weighs its coarse neighbours (the interpolated identity) and some
    // weights are negative.
    enum class Coarsening { Halved, Galerkin };

    Level coarser(Coarsening how) const
    {
        Level c;
        c.balances_ = (balances_ + 1) / 2;
        c.small_ = small_;
        c.live_from_.resize(live_from_.size());
        c.in_.resize(in_.size());
        for (std::size_t k = 0; k < in_.size(); ++k) {
            c.live_from_[k] = live_from_[k] / 2;
            auto &into = c.in_[k];
            if (how == Coarsening::Halved) {
                for (const Arrival &a : in_[k]) {
                    const std::int64_t low = floor_half(a.shift);
                    if (a.shift % 2 == 0)
                        into.push_back({a.weight, a.from, low});
                    else {
                        into.push_back({a.weight / 2, a.from, low});
                        into.push_back({a.weight / 2, a.from, low + 1});
                    }
                }
                if (stay_[k] != 0)
                    into.push_back({stay_[k], static_cast<int>(k), 0});
                continue;
            }
            // Coarse balance I's equation is the finer ones at 2I − 1, 2I
            // and 2I + 1, weighed 1/4, 1/2, 1/4; a finer origin at an even
            // balance 2J is coarse J's, at an odd one half of each
            // neighbour's.  The interior's weights hold at every balance;
            // at the lattice's ends and where a small state starts to go on
            // they are close to the exact product, which is all a correction
            // needs.
            const auto restricted = [&](double weight, int from, std::int64_t shift) {
                for (const auto &[fine, share] : full_weighting) {
                    const std::int64_t origin = fine - shift; // from 2I, finer balances
                    const std::int64_t low = floor_half(origin);
                    if (origin % 2 == 0)
                        into.push_back({weight * share, from, -low});
                    else {
                        into.push_back({weight * share / 2, from, -low});
                        into.push_back({weight * share / 2, from, -(low + 1)});
                    }
                }
            };
            for (const Arrival &a : in_[k])
                restricted(a.weight, a.from, a.shift);
            if (stay_[k] != 0)
                restricted(stay_[k], static_cast<int>(k), 0);
            // The identity comes to R·P: 3/4 of a state's own visits and
            // 1/8 of each coarse neighbour's.  Read as arrivals, the rest
            // of 1 stays and the neighbours arrive with negative weights.
            into.push_back({0.25, static_cast<int>(k), 0});
            into.push_back({-0.125, static_cast<int>(k), 1});
            into.push_back({-0.125, static_cast<int>(k), -1});
        }
        c.finish();
        return c;
    }

    std::int64_t balances() const noexcept { return balances_; }
    std::size_t slots() const noexcept { return static_cast<std::size_t>(balances_ * small_); }
    std::size_t runs() const noexcept { return runs_.size(); }

    // One sweep from `last` into `next`.  `b`: the right-hand side, null on
    // the finest level, where it is 1 at the start.
    template <class T>
    void sweep(const T *last, T *next, const T *b, Workers &workers) const
    {
        const double *keep = keep_.data();
        workers.run(runs_.size(), [&](std::size_t r) {
            each_state(runs_[r], next, last, b, [&](std::int64_t, std::size_t at, int k, double in) {
                next[at] = static_cast<T>(in * keep[k]);
            });
        });
    }

    // Each coarse state's right-hand side (null: none), from the residual
    // by full weighting: a coarse balance I takes half of the finer 2I's
    // and a quarter of 2I − 1's and 2I + 1's.  Returns max(Σρ⁺, Σρ⁻) of this
    // level's residual: on the finest level the cycles' progress (in
    // doubles, not the certificate).
    template <class T, class C>
    double restrict_residual(const T *x, const T *b, C *bc, Workers &workers) const
    {
        const double *leave = leave_.data();
        const std::int64_t coarse = (balances_ + 1) / 2;
        std::vector<std::pair<double, double>> sums(runs_.size());
        // What a run's last balance gives the next run's first coarse one.
        std::vector<std::vector<double>> spill(runs_.size());
        workers.run(runs_.size(), [&](std::size_t r) {
            const Run &run = runs_[r];
            if (bc != nullptr) {
                std::fill(bc + (run.from / 2) * small_, bc + ((run.to + 1) / 2) * small_, C{0});
                spill[r].assign(static_cast<std::size_t>(small_), 0.0);
            }
            double above = 0, below = 0;
            each_state(run, x, x, b, [&](std::int64_t i, std::size_t at, int k, double in) {
                const double residual = in - leave[k] * static_cast<double>(x[at]);
                // Without a branch, whose way the sign would pick at random.
                above += std::max(residual, 0.0);
                below += std::max(-residual, 0.0);
                if (bc == nullptr)
                    return;
                C *to = bc + static_cast<std::size_t>((i >> 1) * small_ + k);
                if ((i & 1) == 0) {
                    *to = static_cast<C>(*to + 0.5 * residual);
                    return;
                }
                *to = static_cast<C>(*to + 0.25 * residual);
                if (i + 1 == run.to)
                    spill[r][static_cast<std::size_t>(k)] += 0.25 * residual;
                else
                    to[small_] = static_cast<C>(to[small_] + 0.25 * residual);
            });
            sums[r] = {above, below};
        });
        double above = 0, below = 0;
        for (std::size_t r = 0; r < runs_.size(); ++r) {
            above += sums[r].first;
            below += sums[r].second;
            const std::int64_t next = runs_[r].to / 2;
            if (bc != nullptr && next < coarse)
                for (std::int64_t k = 0; k < small_; ++k) {
                    C &to = bc[static_cast<std::size_t>(next * small_ + k)];
                    to = static_cast<C>(to + spill[r][static_cast<std::size_t>(k)]);
                }
        }
        return std::max(above, below);
    }

    // The coarse level's corrections, interpolated: a finer balance 2I
    // takes coarse I's, 2I + 1 the mean of I's and I + 1's.
    template <class T, class C>
    void add_correction(T *x, const C *xc, Workers &workers) const
    {
        const std::int64_t coarse = (balances_ + 1) / 2;
        workers.run(runs_.size(), [&](std::size_t r) {
            for (std::int64_t i = runs_[r].from; i < runs_[r].to; ++i) {
                T *at = x + i * small_;
                const C *from = xc + (i >> 1) * small_;
                const int live = live_[static_cast<std::size_t>(i)];
                if ((i & 1) == 0)
                    for (int k = 0; k < live; ++k)
                        at[k] = static_cast<T>(at[k] + from[k]);
                else if ((i >> 1) + 1 < coarse)
                    for (int k = 0; k < live; ++k)
                        at[k] = static_cast<T>(at[k] + 0.5 * (from[k] + from[k + small_]));
                else
                    for (int k = 0; k < live; ++k)
                        at[k] = static_cast<T>(at[k] + 0.5 * from[k]);
            }
        });
    }

private:
    Level() = default;

    // A move into a small state, seen from where it lands: its weight, the
    // small state it comes from and how far it moved the balance.
    struct Arrival {
        double weight;
        int from;
        std::int64_t shift;
    };
    // An arrival within a piece of a run where its origin lies inside the
    // lattice: the weight and where its origin's slot lies from the slot it
    // reaches.
    struct Near {
        double weight;
        std::ptrdiff_t offset;
    };
    // Balances over which every small state reads one fixed list of
    // arrivals: for small state k, those from this sweep at
    // [first[2k], first[2k + 1]) and those from the last at
    // [first[2k + 1], first[2k + 2]).
    struct Piece {
        std::int64_t from, to;
        std::vector<Near> arrivals;
        std::vector<std::uint32_t> first;
        // Where the arrivals from the last sweep lie from a balance's first
        // slot, one slot every `prefetch_spacing` of them: prefetched
        // `prefetch_balances` ahead.
        std::vector<std::ptrdiff_t> ahead;
    };
    struct Run {
        std::int64_t from, to; // balances; `from` even
        std::vector<Piece> pieces;
    };

    // Full weighting: a coarse balance I takes these shares of the finer
    // balances 2I − 1, 2I and 2I + 1.
    static constexpr std::pair<std::int64_t, double> full_weighting[] = {
        {-1, 0.25}, {0, 0.5}, {1, 0.25}};
    static std::int64_t floor_half(std::int64_t v) noexcept { return v >= 0 ? v / 2 : -((1 - v) / 2); }

    // Arrivals of one origin and shift added up; those that stay where they
    // are told apart; the runs and their pieces.
    void finish()
    {
        const std::size_t small = in_.size();
        stay_.assign(small, 0.0);
        for (std::size_t k = 0; k < small; ++k) {
            std::map<std::pair<int, std::int64_t>, double> sum;
            for (const Arrival &a : in_[k])
                sum[{a.from, a.shift}] += a.weight;
            in_[k].clear();
            for (const auto &[key, weight] : sum)
                if (key.first == static_cast<int>(k) && key.second == 0)
                    stay_[k] += weight;
                else
                    in_[k].push_back({weight, key.first, key.second});
        }
        keep_.resize(small);
        leave_.resize(small);
        for (std::size_t k = 0; k < small; ++k) {
            leave_[k] = 1 - stay_[k];
            keep_[k] = 1 / leave_[k];
        }
        live_.assign(static_cast<std::size_t>(balances_), 0);
        std::size_t live = 0;
        for (std::int64_t i = 0; i < balances_; ++i) {
            while (live < small && live_from_[live] <= i)
                ++live;
            live_[static_cast<std::size_t>(i)] = static_cast<int>(live);
        }
        const std::int64_t n = balances_;
        const std::int64_t count = std::max(
            std::min(least_runs, std::max<std::int64_t>(1, n / 2)),
            std::min({most_runs, std::max<std::int64_t>(1, n / least_run_balances),
                      std::max<std::int64_t>(1, n * small_ / least_run_slots)}));
        runs_.clear();
        for (std::int64_t r = 0; r < count; ++r) {
            const std::int64_t from = (n * r / count) & ~std::int64_t{1};
            const std::int64_t to = r + 1 == count ? n : (n * (r + 1) / count) & ~std::int64_t{1};
            if (to > from)
                runs_.push_back(run(from, to));
        }
    }

    // The pieces of the run [from, to): cut wherever an arrival's origin
    // enters or leaves the lattice, or enters the run below.
    Run run(std::int64_t from, std::int64_t to) const
    {
        const std::int64_t n = balances_;
        std::vector<std::int64_t> cuts{from, to};
        for (const auto &in : in_)
            for (const Arrival &a : in)
                for (std::int64_t cut : {a.shift, n + a.shift, from + a.shift})
                    if (cut > from && cut < to)
                        cuts.push_back(cut);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        Run r{from, to, {}};
        for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
            Piece piece{cuts[c], cuts[c + 1], {}, {0}, {}};
            for (std::size_t k = 0; k < in_.size(); ++k)
                for (bool this_sweep : {true, false}) {
                    for (const Arrival &a : in_[k]) {
                        const std::int64_t origin = piece.from - a.shift;
                        if (origin < 0 || origin >= n)
                            continue;
                        const bool swept = (a.shift > 0 && origin >= from) ||
                                           (a.shift == 0 && a.from < static_cast<int>(k));
                        if (swept != this_sweep)
                            continue;
                        piece.arrivals.push_back(
                            {a.weight, static_cast<std::ptrdiff_t>(a.from) -
                                           static_cast<std::ptrdiff_t>(k) -
                                           static_cast<std::ptrdiff_t>(a.shift * small_)});
                    }
                    piece.first.push_back(static_cast<std::uint32_t>(piece.arrivals.size()));
                }
            std::vector<std::ptrdiff_t> read;
            for (std::size_t k = 0; k < in_.size(); ++k)
                for (std::uint32_t a = piece.first[2 * k + 1]; a != piece.first[2 * k + 2]; ++a)
                    read.push_back(static_cast<std::ptrdiff_t>(k) + piece.arrivals[a].offset);
            std::sort(read.begin(), read.end());
            for (std::ptrdiff_t e : read)
                if (piece.ahead.empty() || e >= piece.ahead.back() + prefetch_spacing)
                    piece.ahead.push_back(e);
            r.pieces.push_back(std::move(piece));
        }
        return r;
    }

    // Calls `f(balance, slot, small state, right-hand side + arrivals)`
    // for every state of `run` upwards along the balance (and along the
    // small states at a balance), the arrivals of this sweep read from
    // `now`, the others from `last`.
    template <class T, class F>
    void each_state(const Run &run, const T *now, const T *last, const T *b, F f) const
    {
        for (const Piece &piece : run.pieces) {
            const Near *arrivals = piece.arrivals.data();
            const std::uint32_t *first = piece.first.data();
            const std::ptrdiff_t *ahead = piece.ahead.data();
            const std::size_t aheads = piece.ahead.size();
            const std::ptrdiff_t distance = prefetch_balances * small_;
            for (std::int64_t i = piece.from; i < piece.to; ++i) {
                const int live = live_[static_cast<std::size_t>(i)];
                const std::size_t base = static_cast<std::size_t>(i * small_);
                const T *at_now = now + base;
                const T *at_last = last + base;
                if (i + prefetch_balances < piece.to)
                    for (std::size_t p = 0; p < aheads; ++p)
                        __builtin_prefetch(at_last + distance + ahead[p]);
                for (int k = 0; k < live; ++k) {
                    double in = b != nullptr ? static_cast<double>(b[base + k]) : 0.0;
                    const std::uint32_t *f0 = first + 2 * k;
                    for (std::uint32_t a = f0[0]; a != f0[1]; ++a)
                        in += arrivals[a].weight *
                              static_cast<double>(at_now[k + arrivals[a].offset]);
                    for (std::uint32_t a = f0[1]; a != f0[2]; ++a)
                        in += arrivals[a].weight *
                              static_cast<double>(at_last[k + arrivals[a].offset]);
                    if (b == nullptr && base + k == start_)
                        in += 1;
                    f(i, base + static_cast<std::size_t>(k), k, in);
                }
            }
        }
    }

    std::int64_t balances_ = 0, small_ = 0;
    std::vector<std::int64_t> live_from_;
    std::vector<std::vector<Arrival>> in_; // by the small state they reach
    std::vector<double> stay_;             // the weight of staying where it is
    std::vector<double> leave_, keep_;     // 1 − stay, 1 / (1 − stay)
    std::vector<int> live_;                // small states that go on, by balance
    std::vector<Run> runs_;
    std::size_t start_ = 0; // the finest level's start; unused on coarser ones
};

// A level's iterate: the vector a sweep reads and the one it writes.
template <class T>
struct PingPong {
    std::vector<T, Unset<T>> a, b;
    bool in_b = false;
    T *now() { return (in_b ? b : a).data(); }
    T *other() { return (in_b ? a : b).data(); }
    void flip() { in_b = !in_b; }
};

// The levels and their vectors: the finest's visits (in doubles) are what
// the solver returns; a coarser level has its corrections and right-hand
// side, in single precision: they only correct the visits, whose residual
// is computed in doubles, and halve the memory that the passes read.
class Multigrid {
public:
    Multigrid(const Chain &chain, Watch &watch) : watch_(watch)
    {
        levels_.emplace_back(chain);
        while (levels_.back().balances() > coarsest_balances)
            levels_.push_back(levels_.back().coarser(Level::Coarsening::Halved));
        workers_ = std::make_unique<Workers>(
            static_cast<int>(std::min<std::size_t>(usable_processors(), levels_[0].runs())));
        zeros(visits_.a, levels_[0].slots());
        zeros(visits_.b, levels_[0].slots());
        watch_.did(static_cast<std::int64_t>(2 * levels_[0].slots()));
        x_.resize(levels_.size());
        b_.resize(levels_.size());
        for (std::size_t l = 1; l < levels_.size(); ++l) {
            zeros(x_[l].a, levels_[l].slots());
            zeros(x_[l].b, levels_[l].slots());
            zeros(b_[l], levels_[l].slots());
            watch_.did(static_cast<std::int64_t>(3 * levels_[l].slots()));
        }
    }

    // The coarser levels built anew, the vectors kept.
    void coarsen(Level::Coarsening how)
    {
        for (std::size_t l = 1; l < levels_.size(); ++l)
            levels_[l] = levels_[l - 1].coarser(how);
        galerkin_ = how == Level::Coarsening::Galerkin;
    }

    // One cycle from the finest level; returns max(Σρ⁺, Σρ⁻) of the
    // residual that it corrected, after the first sweeps.
    double cycle()
    {
        const Level &level = levels_[0];
        smooth(level, visits_, static_cast<const double *>(nullptr));
        const double norm = level.restrict_residual(
            visits_.now(), static_cast<const double *>(nullptr),
            levels_.size() == 1 ? nullptr : b_[1].data(), *workers_);
        watch_.did(static_cast<std::int64_t>(level.slots()));
        if (levels_.size() == 1)
            return norm;
        coarse_cycle(1);
        level.add_correction(visits_.now(), x_[1].now(), *workers_);
        smooth(level, visits_, static_cast<const double *>(nullptr));
        return norm;
    }

    Visits take_visits() { return std::move(visits_.in_b ? visits_.b : visits_.a); }
    const Visits &visits() const { return visits_.in_b ? visits_.b : visits_.a; }

private:
    // `v` made `n` zeros, its pages first touched by the workers.
    template <class T>
    void zeros(std::vector<T, Unset<T>> &v, std::size_t n)
    {
        v.resize(n);
        constexpr std::size_t block = std::size_t{1} << 16;
        T *data = v.data();
        workers_->run((n + block - 1) / block, [&](std::size_t p) {
            std::fill(data + p * block, data + std::min(n, (p + 1) * block), T{0});
        });
    }

    template <class T>
    void smooth(const Level &level, PingPong<T> &x, const T *b, int sweeps = sweeps_around)
    {
        for (int s = 0; s < sweeps; ++s) {
            level.sweep(x.now(), x.other(), b, *workers_);
            x.flip();
            watch_.did(static_cast<std::int64_t>(level.slots()));
        }
    }

    void coarse_cycle(std::size_t l)
    {
        const Level &level = levels_[l];
        PingPong<float> &x = x_[l];
        const float *b = b_[l].data();
        // From zero: only the vector the first sweep reads.  The one it writes
        // is read where this sweep wrote it and nowhere else, and the slots
        // of states that do not go on are never written, so they stay 0.
        zeros(x.a, x.a.size());
        x.in_b = false;
        const Shape &shape = galerkin_ ? galerkin_shape : halved_shape;
        const int iterations = static_cast<int>(l) >= shape.twice_from_level ? 2 : 1;
        if (l + 1 == levels_.size()) {
            smooth(level, x, b, iterations * shape.coarsest_sweeps);
            return;
        }
        for (int iteration = 0; iteration < iterations; ++iteration) {
            smooth(level, x, b);
            level.restrict_residual(x.now(), b, b_[l + 1].data(), *workers_);
            watch_.did(static_cast<std::int64_t>(level.slots()));
            coarse_cycle(l + 1);
            level.add_correction(x.now(), x_[l + 1].now(), *workers_);
            smooth(level, x, b);
        }
    }

    Watch &watch_;
    std::vector<Level> levels_;
    PingPong<double> visits_;
    std::vector<PingPong<float>> x_; // by level; the finest's unused
    std::vector<std::vector<float, Unset<float>>> b_;
    std::unique_ptr<Workers> workers_;
    bool galerkin_ = false; // the coarser levels are Galerkin products
};

// Error-free transformations (Knuth's two-sum, and the product's rounding
// error by a fused multiply-add): a + b = s + e, a·b = p + e exactly, away
// from underflow.
inline void two_sum(double a, double b, double &s, double &e) noexcept
{
    s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// A sum of terms formed exactly as a pair of doubles each, added up by
// Ogita, Rump and Oishi's Sum2: |value − Σ| ≤ u|Σ| + γ²ₙ Σ|terms|.
class ExactishSum {
public:
    void add_product(double count, double x) noexcept
    {
        const double p = count * x;
        add(p);
        add(std::fma(count, x, -p));
    }
    void add(double t) noexcept
    {
        double e;
        two_sum(sum_, t, sum_, e);
        compensation_ += e;
        magnitude_ += std::fabs(t);
        ++terms_;
    }
    // Another sum's terms, as two more terms: a cascade of such sums keeps
    // the bound below with one more u·|Σ| for sums of nonnegative terms.
    void merge(const ExactishSum &other) noexcept
    {
        add(other.sum_);
        add(other.compensation_);
        magnitude_ += other.magnitude_ - std::fabs(other.sum_) - std::fabs(other.compensation_);
        terms_ += other.terms_ - 2;
    }
    double value() const noexcept { return sum_ + compensation_; }
    // How far value() may lie from the exact sum of the terms (for a
    // merged sum of nonnegative terms as well).  Far below the normal range
    // a product's low part is not exact, hence the smallest normal number
    // per term.
    double allowance() const noexcept
    {
        constexpr double u = DBL_EPSILON / 2;
        const double gamma = static_cast<double>(terms_) * u / (1 - static_cast<double>(terms_) * u);
        return 3 * u * std::fabs(value()) + 2 * gamma * gamma * magnitude_ +
               static_cast<double>(terms_) * DBL_MIN;
    }

private:
    double sum_ = 0, compensation_ = 0, magnitude_ = 0;
    std::int64_t terms_ = 0;
};

// Balances in blocks of this many for the certificate's and the sums'
// threads; each block's partial results are added in order.  Small enough
// that the host's longest settings (some ten thousand balances) give every
// processor a block.
constexpr std::int64_t block_balances = 512;

// Calls f(part, i, k) for every state (balance i, small state k) of the
// chain, on threads, a block of balances at a time, each block's calls with
// a `Part` of its own; returns the parts, by block.
template <class Part, class F>
std::vector<Part> by_blocks(const Chain &chain, F f)
{
    const std::int64_t n = chain.balances;
    std::vector<Part> parts(static_cast<std::size_t>((n + block_balances - 1) / block_balances));
    in_parallel(parts.size(), [&](std::size_t block) {
        Part &part = parts[block];
        const std::int64_t first = static_cast<std::int64_t>(block) * block_balances;
        for (std::int64_t i = first; i < std::min(n, first + block_balances); ++i)
            for (std::size_t k = 0; k < chain.small.size(); ++k)
                if (i >= std::max<std::int64_t>(0, chain.small[k].live_from))
                    f(part, i, k);
    });
    return parts;
}

} // namespace

double solver_bytes(const Chain &chain)
{
    const double small = static_cast<double>(chain.small.size());
    // The visits, as the last sweep left them and as this one writes them.
    double bytes = 2 * static_cast<double>(chain.slots()) * sizeof(double);
    for (std::int64_t n = chain.balances; n > coarsest_balances;) {
        n = (n + 1) / 2;
        // A coarser level's two corrections and right-hand side.
        bytes += 3 * static_cast<double>(n) * small * sizeof(float);
    }
    return bytes;
}

Solved solve(const Chain &chain, double tolerance, Watch &watch, const char *function)
{
    using Coarsening = Level::Coarsening;
    Multigrid multigrid(chain, watch);
    double best = HUGE_VAL, last = HUGE_VAL;
    int best_at = 0;
    // The halved levels' last fall before the Galerkin ones were tried,
    // and the cycle at which they were (0: not yet; −1: tried and left).
    double halved_fell = 1;
    int galerkin_from = 0;
    for (int cycles = 1;; ++cycles) {
        const double norm = multigrid.cycle();
        // The residual after this cycle, guessed from how much the last one
        // took off.
        const double fell = cycles == 1 ? 1.0 : std::min(1.0, norm / last);
        const double expected = norm * fell;
        last = norm;
        if (expected <= certify_below * tolerance) {
            const double bound = certified_bound(chain, multigrid.visits(), watch);
            if (bound <= tolerance)
                return {multigrid.take_visits(), bound, cycles};
        }
        if (norm < 0.5 * best) {
            best = norm;
            best_at = cycles;
        }
        else if (cycles - best_at >= patience || cycles >= most_cycles || !std::isfinite(norm)) {
            char text[300];
            std::snprintf(text, sizeof text,
                          "%s(): the sessions of this setting cannot be solved "
                          "exactly: after %d cycles over %lld states the results are still "
                          "uncertain by %.3g and no longer come closer",
                          function, cycles, static_cast<long long>(chain.states()), norm);
            throw Refused{text, chain.states()};
        }
        if (galerkin_from == 0 && cycles >= switch_after && !(fell <= slow_cycle)) {
            // The halved chains may correct this one too little: on from
            // here with the finer equations' own, the refusal's patience
            // afresh.
            multigrid.coarsen(Coarsening::Galerkin);
            halved_fell = fell;
            galerkin_from = cycles;
            best_at = cycles;
        }
        else if (galerkin_from > 0 && cycles == galerkin_from + galerkin_trial &&
                 !(fell < std::pow(halved_fell, galerkin_cost))) {
            // They come closer no faster for what they cost: the halved
            // ones again, for good.
            multigrid.coarsen(Coarsening::Halved);
            galerkin_from = -1;
            best_at = cycles;
        }
    }
}

double certified_bound(const Chain &chain, std::span<const double> visits, Watch &watch)
{
    // ρ = start + arrivals − visits, formed in 37ths: 37ρ = 37·start +
    // Σ numbers·visits − 37·visits, every count a small integer.
    const std::size_t small = chain.small.size();
    struct In {
        double numbers;
        std::ptrdiff_t offset;
        std::int64_t shift;
        std::int64_t from_live;
    };
    std::vector<std::vector<In>> in(small);
    for (std::size_t k = 0; k < small; ++k)
        for (const Move &m : chain.small[k].moves)
            if (m.next >= 0)
                in[static_cast<std::size_t>(m.next)].push_back(
                    {static_cast<double>(m.numbers),
                     static_cast<std::ptrdiff_t>(k) - m.next -
                         static_cast<std::ptrdiff_t>(m.shift) *
                             static_cast<std::ptrdiff_t>(small),
                     m.shift, std::max<std::int64_t>(0, chain.small[k].live_from)});
    const std::int64_t n = chain.balances;
    const std::size_t start =
        static_cast<std::size_t>(chain.slot(chain.start_index, chain.start_state));
    struct Part {
        double above = 0, below = 0;
        std::int64_t counted = 0;
    };
    const std::vector<Part> parts =
        by_blocks<Part>(chain, [&](Part &part, std::int64_t i, std::size_t k) {
            const std::size_t at =
                static_cast<std::size_t>(chain.slot(i, static_cast<std::int64_t>(k)));
            ExactishSum sum;
            if (at == start)
                sum.add(roulette_numbers);
            sum.add_product(-static_cast<double>(roulette_numbers), visits[at]);
            for (const In &a : in[k]) {
                const std::int64_t origin = i - a.shift;
                if (origin < a.from_live || origin >= n)
                    continue;
                sum.add_product(a.numbers, visits[static_cast<std::size_t>(
                                               static_cast<std::ptrdiff_t>(at) + a.offset)]);
            }
            const double r = sum.value(), allowance = sum.allowance();
            part.above += std::max(0.0, r + allowance);
            part.below += std::max(0.0, allowance - r);
            ++part.counted;
        });
    watch.did(chain.slots());
    double above = 0, below = 0;
    std::int64_t counted = 0;
    for (const Part &part : parts) {
        above += part.above;
        below += part.below;
        counted += part.counted;
    }
    // Adding up nonnegative numbers rounds the total up by at most γₙ of
    // it; the division by 37 and the comparison take one more rounding.
    constexpr double u = DBL_EPSILON / 2;
    const double total = std::max(above, below);
    if (!std::isfinite(total))
        return HUGE_VAL;
    const double gamma = static_cast<double>(counted + 2) * u;
    return total * (1 + 2 * gamma) / roulette_numbers * (1 + 4 * u);
}

Odds outcome(const Chain &chain, std::span<const double> visits, double error_bound)
{
    // In 37ths, as the certificate: each sum but the final balance's of
    // nonnegative terms.
    const std::int64_t n = chain.balances;
    struct Sums {
        ExactishSum yes, no, none, spins, final;
    };
    const std::vector<Sums> parts =
        by_blocks<Sums>(chain, [&](Sums &part, std::int64_t i, std::size_t k) {
            const double v =
                visits[static_cast<std::size_t>(chain.slot(i, static_cast<std::int64_t>(k)))];
            part.spins.add(v);
            for (const Move &m : chain.small[k].moves) {
                const std::int64_t j = i + m.shift;
                ExactishSum *to = nullptr;
                if (j >= n)
                    to = &part.yes;
                else if (m.next < 0 || j < chain.small[static_cast<std::size_t>(m.next)].live_from)
                    to = j < m.no_below ? &part.no : &part.none;
                if (to == nullptr)
                    continue;
                to->add_product(m.numbers, v);
                part.final.add(static_cast<double>(m.numbers) * v *
                               static_cast<double>(j - chain.start_index));
            }
        });
    ExactishSum yes, no, none, spins, final;
    for (const Sums &part : parts) {
        yes.merge(part.yes);
        no.merge(part.no);
        none.merge(part.none);
        spins.merge(part.spins);
        final.merge(part.final);
    }
    Odds odds;
    odds.yes = yes.value() / roulette_numbers;
    odds.no = no.value() / roulette_numbers;
    odds.none = none.value() / roulette_numbers;
    odds.spins = spins.value();
    odds.final_balance = final.value() / roulette_numbers;
    odds.states = chain.states();
    // The three sums' own rounding, each at most that of a sum of at most
    // one in 37ths, and the division.
    double rounding = 0;
    for (const ExactishSum *s : {&yes, &no, &none})
        rounding = std::max(rounding, s->allowance() / roulette_numbers);
    odds.error_bound = error_bound + rounding + 2 * DBL_EPSILON;
    return odds;
}

} // namespace tarnix::odds

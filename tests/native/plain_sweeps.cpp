// The exact odds' earlier solver, kept for the tests to compare with:
// over-relaxed Gauss-Seidel sweeps upwards along the balance with a reduced
// rank extrapolation after every eight, restarting with plain sweeps where
// the relaxed ones diverge.  It finds visits only; the module's certificate
// and sums make the answer.
#include "plain_sweeps.h"

#include "pyref.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace tarnix::odds::sweeps {
namespace {

// The extrapolation weighs the iterates on about this many states, and
// adds this ridge (relative to the Gram matrix's largest entry) before it
// solves for the weights.
constexpr std::size_t sample_states = 100000;
constexpr double ridge = 1e-13;
// The residual is worth computing once the last sweep moved the visits by
// at most this many times the tolerance in all.
constexpr double certify_within = 1000;

// A sum of many terms with an error of a few units in the last place of the
// largest partial sum (Neumaier).
class Sum {
public:
    void add(double x) noexcept
    {
        const double t = sum_ + x;
        compensation_ += std::fabs(sum_) >= std::fabs(x) ? (sum_ - t) + x : (x - t) + sum_;
        sum_ = t;
    }
    double value() const noexcept { return sum_ + compensation_; }

private:
    double sum_ = 0, compensation_ = 0;
};

// A move into a small state, seen from where it comes: its probability and
// where, relative to the state it reaches, its state lies in the layout.
struct Arrival {
    double probability;
    std::int64_t offset;
    std::int64_t shift; // in balances
};

// The expected number of visits to every state of a session from its start:
// each state's visits are the start's one and what its predecessors send.
// Everything asked follows from them; the residual of these equations
// bounds the error of each probability.
//
// Laid out balance by balance, every small state in its slot, those that do
// not go on at a balance holding 0: a predecessor is then at a fixed
// distance, and a sweep reads a few runs of neighbouring balances.
class Visits {
public:
    explicit Visits(const Chain &chain)
        : chain_(chain), small_(static_cast<std::int64_t>(chain.small.size())),
          arrivals_(chain.small.size()), stay_(chain.small.size(), 0.0)
    {
        const std::int64_t n = chain.balances;
        slots_ = n * small_;
        live_.resize(static_cast<std::size_t>(n));
        std::size_t live = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            while (live < chain.small.size() && chain.small[live].live_from <= i)
                ++live;
            live_[static_cast<std::size_t>(i)] = static_cast<int>(live);
            states_ += static_cast<std::int64_t>(live);
        }
        for (std::size_t k = 0; k < chain.small.size(); ++k)
            for (const Move &m : chain.small[k].moves) {
                if (m.next < 0)
                    continue;
                const auto to = static_cast<std::size_t>(m.next);
                if (m.shift == 0 && to == k)
                    stay_[k] += m.probability;
                else
                    arrivals_[to].push_back(
                        {m.probability,
                         static_cast<std::int64_t>(k) - static_cast<std::int64_t>(to) -
                             m.shift * small_,
                         m.shift});
            }
        start_ = slot(chain.start_index, chain.start_state);
        for (std::size_t k = 0; k < chain.small.size(); ++k)
            keep_.push_back(1 / (1 - stay_[k]));
        // Where a move's origin enters or leaves the balances, the arrivals
        // that count change: between such balances every small state's
        // arrivals are one fixed list, swept without a test.
        std::vector<std::int64_t> cuts{0, n};
        for (const auto &in : arrivals_)
            for (const Arrival &a : in)
                for (std::int64_t cut : {a.shift, n + a.shift})
                    if (cut > 0 && cut < n)
                        cuts.push_back(cut);
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
            Segment segment{cuts[c], cuts[c + 1], {}, {0}};
            for (std::size_t k = 0; k < chain.small.size(); ++k) {
                for (const Arrival &a : arrivals_[k])
                    if (static_cast<std::uint64_t>(segment.from - a.shift) <
                        static_cast<std::uint64_t>(n))
                        segment.arrivals.push_back(
                            {a.probability, static_cast<std::int32_t>(a.offset)});
                segment.first.push_back(static_cast<std::uint32_t>(segment.arrivals.size()));
            }
            segments_.push_back(std::move(segment));
        }
    }

    std::int64_t states() const noexcept { return states_; }
    std::size_t slots() const noexcept { return static_cast<std::size_t>(slots_); }
    std::int64_t balances() const noexcept { return chain_.balances; }
    int live(std::int64_t i) const noexcept { return live_[static_cast<std::size_t>(i)]; }
    std::size_t slot(std::int64_t i, std::int64_t k) const noexcept
    {
        return static_cast<std::size_t>(i * small_ + k);
    }

    // One sweep upwards along the balance, in place: what a run of gains
    // sends arrives within the sweep.  `change` gets what it changed.  Each
    // state moves `relaxation` times as far as its equation asks: a little
    // over once carries the probability that losses send back further per
    // sweep.
    void sweep(std::vector<double> &v, std::vector<float> &change, double relaxation) const
    {
        double *values = v.data();
        float *changes = change.data();
        const double *keep = keep_.data();
        const double *start = values + start_;
        for (const Segment &segment : segments_) {
            const Near *arrivals = segment.arrivals.data();
            const std::uint32_t *first = segment.first.data();
            for (std::int64_t i = segment.from; i < segment.to; ++i) {
                const int live = live_[static_cast<std::size_t>(i)];
                double *at = values + i * small_;
                float *changed = changes + i * small_;
                for (int k = 0; k < live; ++k) {
                    double sum = at + k == start ? 1.0 : 0.0;
                    for (std::uint32_t a = first[k]; a != first[k + 1]; ++a)
                        sum += arrivals[a].probability * at[k + arrivals[a].offset];
                    const double next = at[k] + relaxation * (sum * keep[k] - at[k]);
                    changed[k] = static_cast<float>(next - at[k]);
                    at[k] = next;
                }
            }
        }
    }

    // The residual ρ = start + arrivals − visits, as the larger of Σρ⁺ and
    // Σρ⁻ (a result's probability from each state lies between 0 and 1, so
    // hᵀρ lies between −Σρ⁻ and Σρ⁺), and a bound on its rounding error.
    std::pair<double, double> residual(const std::vector<double> &v) const
    {
        Sum above, below, size;
        const std::int64_t n = chain_.balances;
        for (std::int64_t i = 0; i < n; ++i) {
            const int live = live_[static_cast<std::size_t>(i)];
            for (int k = 0; k < live; ++k) {
                const std::size_t at = slot(i, k);
                double in = stay_[static_cast<std::size_t>(k)] * v[at];
                double magnitude = std::fabs(in) + std::fabs(v[at]);
                for (const Arrival &a : arrivals_[static_cast<std::size_t>(k)]) {
                    if (static_cast<std::uint64_t>(i - a.shift) >= static_cast<std::uint64_t>(n))
                        continue;
                    const double term =
                        a.probability * v[static_cast<std::size_t>(static_cast<std::int64_t>(at) + a.offset)];
                    in += term;
                    magnitude += std::fabs(term);
                }
                const double r = (at == start_ ? 1.0 : 0.0) + in - v[at];
                (r > 0 ? above : below).add(std::fabs(r));
                size.add(magnitude);
            }
        }
        // Each term has a few roundings, each at most ε of what it sums.
        return {std::max(above.value(), below.value()), 16 * DBL_EPSILON * (size.value() + 1)};
    }

private:
    const Chain &chain_;
    std::int64_t small_;      // small states, the slots of a balance
    std::int64_t slots_ = 0;
    std::int64_t states_ = 0;
    std::vector<int> live_; // small states that go on, by balance
    std::vector<std::vector<Arrival>> arrivals_;
    std::vector<double> stay_; // the probability of a spin that changes nothing
    std::vector<double> keep_; // 1 / (1 − stay)
    // An arrival within a segment of balances where its origin is a state.
    struct Near {
        double probability;
        std::int32_t offset;
    };
    struct Segment {
        std::int64_t from, to; // balances
        std::vector<Near> arrivals;
        std::vector<std::uint32_t> first; // by small state, into `arrivals`
    };
    std::vector<Segment> segments_;
    std::size_t start_ = 0;
};

// Reduced rank extrapolation over a cycle of sweeps: of the iterates x_1 ..
// x_m, the combination (weights adding up to 1) whose combined change
// u_j = x_{j+1} − x_j is least.  The weights come from a sample of the
// states; the certificate is computed on all of them.
class Extrapolation {
public:
    static constexpr int depth = 8;

    // `group`: slots that lie side by side for one balance; the sample
    // steps through them all.
    Extrapolation(std::size_t size, std::size_t group) : changes_(depth, std::vector<float>(size))
    {
        stride_ = std::max<std::size_t>(1, size / sample_states);
        while (stride_ > 1 && std::gcd(stride_, group) != 1)
            ++stride_;
    }

    // Runs `depth` sweeps from `v` and replaces it with the extrapolation.
    void cycle(const Visits &visits, std::vector<double> &v, double relaxation)
    {
        std::vector<double> x = v;
        for (int j = 0; j < depth; ++j)
            visits.sweep(x, changes_[static_cast<std::size_t>(j)], relaxation);
        // The Gram matrix of the changes on the sample, in one pass over it.
        double gram[depth][depth] = {};
        const std::size_t size = v.size();
        for (std::size_t s = 0; s < size; s += stride_) {
            double u[depth];
            for (int a = 0; a < depth; ++a)
                u[a] = static_cast<double>(changes_[static_cast<std::size_t>(a)][s]);
            for (int a = 0; a < depth; ++a)
                for (int b = 0; b <= a; ++b)
                    gram[a][b] += u[a] * u[b];
        }
        for (int a = 0; a < depth; ++a)
            for (int b = 0; b < a; ++b)
                gram[b][a] = gram[a][b];
        double gamma[depth];
        if (!weights(gram, gamma)) {
            v = std::move(x);
            return;
        }
        // x_{j+1} = v + u_0 + .. + u_j, so Σ γ_j x_{j+1} = v + Σ_l (Σ_{j≥l} γ_j) u_l.
        double tail = 0;
        double coefficient[depth];
        for (int l = depth - 1; l >= 0; --l) {
            tail += gamma[l];
            coefficient[l] = tail;
        }
        for (std::size_t s = 0; s < size; ++s) {
            double sum = v[s];
            for (int l = 0; l < depth; ++l)
                sum += coefficient[l] * static_cast<double>(changes_[static_cast<std::size_t>(l)][s]);
            v[s] = sum;
        }
    }

    // Σ |the last sweep's changes|: how far the sweeps still move the visits.
    double last_change() const
    {
        double sum = 0;
        for (float u : changes_.back())
            sum += std::fabs(static_cast<double>(u));
        return sum;
    }

private:
    // γ = G⁻¹1 / (1ᵀG⁻¹1), by Cholesky with a small ridge; false if the
    // changes leave nothing to extrapolate.
    static bool weights(double (&gram)[depth][depth], double (&gamma)[depth])
    {
        double scale = 0;
        for (int a = 0; a < depth; ++a)
            scale = std::max(scale, gram[a][a]);
        if (!(scale > 0))
            return false;
        double l[depth][depth] = {};
        for (int a = 0; a < depth; ++a) {
            for (int b = 0; b <= a; ++b) {
                double sum = gram[a][b] / scale + (a == b ? ridge : 0);
                for (int c = 0; c < b; ++c)
                    sum -= l[a][c] * l[b][c];
                if (a == b) {
                    if (!(sum > 0))
                        return false;
                    l[a][a] = std::sqrt(sum);
                }
                else
                    l[a][b] = sum / l[b][b];
            }
        }
        double y[depth];
        for (int a = 0; a < depth; ++a) {
            double sum = 1;
            for (int c = 0; c < a; ++c)
                sum -= l[a][c] * y[c];
            y[a] = sum / l[a][a];
        }
        double total = 0;
        for (int a = depth - 1; a >= 0; --a) {
            double sum = y[a];
            for (int c = a + 1; c < depth; ++c)
                sum -= l[c][a] * gamma[c];
            gamma[a] = sum / l[a][a];
            total += gamma[a];
        }
        if (!std::isfinite(total) || total == 0)
            return false;
        for (int a = 0; a < depth; ++a)
            gamma[a] /= total;
        return true;
    }

    // Only to weigh the iterates and extrapolate: single precision serves,
    // the certificate is computed on what comes out.
    std::vector<std::vector<float>> changes_;
    std::size_t stride_;
};


} // namespace

std::vector<double> solve(const Chain &chain, double tolerance, double max_work,
                          const Relaxation &over_relaxation, Report &report)
{
    const Visits visits(chain);
    const std::int64_t states = visits.states();
    std::vector<double> v(visits.slots(), 0.0);
    Extrapolation extrapolation(v.size(), chain.small.size());
    long sweeps = 0;
    double last_bound = 1;
    // Over-relaxed sweeps need about a third of the plain ones on long
    // sessions, but nothing proves that they converge on every chain: where
    // their changes grow, or they take longer than plain sweeps would, it
    // starts again with plain ones.
    double relaxation = over_relaxation.factor;
    double least_change = HUGE_VAL;
    bool restarted = false;
    for (;;) {
        extrapolation.cycle(visits, v, relaxation);
        sweeps += Extrapolation::depth;
        if (relaxation != 1) {
            const double change = extrapolation.last_change();
            least_change = std::min(least_change, change);
            if (!std::isfinite(change) || change > 1e3 * least_change) {
                relaxation = 1;
                restarted = true;
                std::fill(v.begin(), v.end(), 0.0);
                continue;
            }
            if (sweeps > over_relaxation.sweeps)
                relaxation = 1;
        }
        // The probability of each result is Σ visits × the chance to end
        // with it; an error ρ in the visits' equations moves it by hᵀρ,
        // h being that result's probability from each state.  Worth a look only once the sweeps hardly
        // move the visits any more.
        if (extrapolation.last_change() <= certify_within * tolerance) {
            auto [norm, rounding] = visits.residual(v);
            const double bound = norm + rounding;
            last_bound = bound;
            if (bound <= tolerance) {
                report.passes = sweeps;
                report.restarted = restarted;
                return v;
            }
        }
        if (PyErr_CheckSignals() < 0)
            throw PythonError{};
        if (static_cast<double>(sweeps + Extrapolation::depth) *
                static_cast<double>(visits.slots()) >
            max_work) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "exact_odds(): the sessions of this setting last too long to solve "
                          "exactly: after %ld sweeps over %lld states the results are still "
                          "uncertain by %.3g",
                          sweeps, static_cast<long long>(states), last_bound);
            PyErr_SetString(PyExc_ValueError, text);
            throw PythonError{};
        }
    }
}

} // namespace tarnix::odds::sweeps

// The lattice engine: values of several components solved as the system
// A x = b over x in {0,1}^n by basis reduction and enumeration, every
// solution found and each one confirmed exactly.
//
// For x in {0,1}^n with A x = b, the vector (2x - 1, 1) lies in the lattice
// of integer vectors (2c - t, t) with A c = t b, c integer: those are the
// vectors of the embedding below whose weighted part, N (A c - t b), is
// zero. Every solution is one of its vectors of squared norm n + 1 with
// t = 1, and each such vector with entries +-1 is a solution. fplll reduces
// the embedding so that the vectors with zero weighted part come first, then
// turns those into a basis whose rows but the last have t = 0 (reduced by
// BKZ) and whose last has t = 1; the enumeration below visits every vector
// of t = 1 within the radius (the last coefficient fixed at 1), once each.
#include "engines.hpp"
#include "exact.hpp"
#include "kept.hpp"
#include "registry.hpp"

#include <zeroset/zeroset.hpp>

#include <fplll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace zeroset::detail {

namespace {

// The block size of the reduction, by the rows it reduces. On market-split
// systems of n = 70 (62 rows) block 30 walked some 11 % fewer nodes than 20
// for 0.3 s more of reduction; at n = 60 (53 rows) it saved 7 % of a proof
// of half a second for 0.1 s more, so 20 stays there. BKZ 2.0 (fplll's
// strategies, auto-abort) at 40 and more gave bases no better than these.
int bkz_block(int rows)
{
    return std::min(rows >= 60 ? 30 : 20, rows);
}

// The kernel lattice: `rows` vectors of n + 1 coordinates, the last one the
// constant's coefficient t.
struct kernel {
    std::size_t n = 0;
    std::size_t rows = 0;
    std::vector<std::int64_t> basis; // row-major, rows x (n + 1)
};

using integer = fplll::Z_NR<mpz_t>;

// Entries of a reduced kernel basis beyond this are refused: the
// enumeration's floating point would no longer be far from its rounding.
constexpr long max_entry = long{1} << 30;

// Whether the vectors lo.. of b, read at their weighted part only, are
// linearly independent: LLL puts a zero vector first for each dependency.
bool independent_weights(const fplll::ZZ_mat<mpz_t> &b, int lo, int first_weight)
{
    const int count = b.get_rows() - lo;
    const int m = b.get_cols() - first_weight;
    if (count == 0) {
        return true;
    }
    if (count > m) {
        return false;
    }
    fplll::ZZ_mat<mpz_t> w(count, m);
    for (int i = 0; i < count; ++i) {
        for (int j = 0; j < m; ++j) {
            w[i][j] = b[lo + i][first_weight + j];
        }
    }
    fplll::lll_reduction(w);
    for (int i = 0; i < count; ++i) {
        bool zero = true;
        for (int j = 0; j < m; ++j) {
            zero = zero && w[i][j].sgn() == 0;
        }
        if (zero) {
            return false;
        }
    }
    return true;
}

// The kernel basis (its first `count` rows of `cols` coordinates, the last
// one t) turned into one whose rows but the last have t = 0 and whose last
// has t = 1: the solutions are then the last row plus a vector of the
// homogeneous lattice A c = 0, so the enumeration fixes the last
// coefficient at 1 instead of running over every t. LLL with t weighted puts
// the rows of t = 0 first; the weight grows until all but one are. Empty
// when every vector's t is a multiple of some g > 1 (or 0): no solution.
fplll::ZZ_mat<mpz_t> homogeneous_first(const fplll::ZZ_mat<mpz_t> &b, int count, int cols)
{
    integer weight;
    weight = long{1} << 20;
    for (int attempt = 0; attempt < 6; ++attempt) {
        fplll::ZZ_mat<mpz_t> t(count, cols + 1);
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < cols; ++j) {
                t[i][j] = b[i][j];
            }
            t[i][cols].mul(b[i][cols - 1], weight);
        }
        fplll::lll_reduction(t);
        int zero = 0;
        while (zero < count && t[zero][cols].sgn() == 0) {
            ++zero;
        }
        if (zero == count) {
            return {0, cols}; // t = 0 throughout
        }
        if (zero < count - 1) {
            integer factor;
            factor = long{1} << 30;
            weight.mul(weight, factor);
            continue;
        }
        fplll::ZZ_mat<mpz_t> out(count, cols);
        const int sign = t[count - 1][cols - 1].sgn();
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < cols; ++j) {
                out[i][j] = t[i][j];
                if (i == count - 1 && sign < 0) {
                    out[i][j].neg(out[i][j]);
                }
            }
        }
        if (out[count - 1][cols - 1] != 1L) {
            return {0, cols};
        }
        return out;
    }
    throw error("the lattice engine found no weight that separates the homogeneous kernel of these components; use "
                "mitm, quarters or auto",
                error_kind::no_plan);
}

// The reduced basis of the kernel lattice of A x = t b. The weight N grows
// until the vectors with zero weighted part, which LLL puts first, are a
// basis of the kernel: those after them have independent weighted parts, so
// no combination of them with a nonzero coefficient has a zero one.
kernel reduced_kernel(std::span<const std::span<const std::int64_t>> columns, std::span<const std::int64_t> targets)
{
    const std::size_t n = columns.front().size();
    const std::size_t m = columns.size();
    const int rows = static_cast<int>(n + 1);
    const int first_weight = rows;
    const int cols = rows + static_cast<int>(m);
    integer weight;
    weight = static_cast<long>(std::max<std::size_t>(n, 2)) << 20;
    for (int attempt = 0; attempt < 6; ++attempt) {
        fplll::ZZ_mat<mpz_t> b(rows, cols);
        for (int i = 0; i < rows; ++i) {
            const auto at = static_cast<std::size_t>(i);
            if (at < n) {
                b[i][i] = 2L;
            } else {
                for (std::size_t j = 0; j < n; ++j) {
                    b[i][static_cast<int>(j)] = -1L;
                }
                b[i][static_cast<int>(n)] = 1L;
            }
            for (std::size_t c = 0; c < m; ++c) {
                integer &e = b[i][first_weight + static_cast<int>(c)];
                e = static_cast<long>(at < n ? columns[c][at] : -targets[c]);
                e.mul(e, weight);
            }
        }
        fplll::lll_reduction(b);
        int zero_rows = 0;
        while (zero_rows < rows) {
            bool zero = true;
            for (std::size_t c = 0; c < m; ++c) {
                zero = zero && b[zero_rows][first_weight + static_cast<int>(c)].sgn() == 0;
            }
            if (!zero) {
                break;
            }
            ++zero_rows;
        }
        if (!independent_weights(b, zero_rows, first_weight)) {
            integer factor;
            factor = long{1} << 30;
            weight.mul(weight, factor);
            continue;
        }
        kernel k;
        k.n = n;
        k.rows = static_cast<std::size_t>(zero_rows);
        if (zero_rows == 0) {
            return k;
        }
        fplll::ZZ_mat<mpz_t> kb = homogeneous_first(b, zero_rows, rows);
        if (kb.get_rows() == 0) {
            k.rows = 0; // no integer vector, let alone one of 0s and 1s, has t = 1
            return k;
        }
        const int homogeneous = zero_rows - 1;
        if (homogeneous > 2) {
            fplll::ZZ_mat<mpz_t> h(homogeneous, rows);
            for (int i = 0; i < homogeneous; ++i) {
                for (int j = 0; j < rows; ++j) {
                    h[i][j] = kb[i][j];
                }
            }
            fplll::bkz_reduction(h, bkz_block(homogeneous));
            for (int i = 0; i < homogeneous; ++i) {
                for (int j = 0; j < rows; ++j) {
                    kb[i][j] = h[i][j];
                }
            }
        }
        k.basis.resize(k.rows * (n + 1));
        for (int i = 0; i < zero_rows; ++i) {
            for (int j = 0; j < rows; ++j) {
                const integer &e = kb[i][j];
                if (mpz_cmpabs_ui(e.get_data(), static_cast<unsigned long>(max_entry)) > 0) {
                    throw error("the lattice engine's reduced basis holds an entry beyond 2^30 for these values; "
                                "use mitm, quarters or auto",
                                error_kind::no_plan);
                }
                k.basis[static_cast<std::size_t>(i) * (n + 1) + static_cast<std::size_t>(j)] = e.get_si();
            }
        }
        return k;
    }
    throw error("the lattice engine found no weight that separates the kernel of these components; use mitm, "
                "quarters or auto",
                error_kind::no_plan);
}

// Gram-Schmidt data of the kernel basis: r_i = |b*_i|^2 and the
// coefficients mu_{j,i} (j > i), stored by i so that a center sums along
// a row. Computed in long double from the exact integer Gram matrix, then
// kept in double for the enumeration's speed.
struct orthogonal {
    std::size_t k = 0;
    std::size_t d = 0; // coordinates of a vector
    std::vector<double> r;
    std::vector<double> mu_by_row; // mu_by_row[i * k + j] = mu_{j,i}
    std::vector<double> star;      // the b*_i, row-major, k x d
};

orthogonal orthogonalise(const kernel &kb)
{
    const std::size_t k = kb.rows;
    const std::size_t d = kb.n + 1;
    std::vector<long double> mu(k * k, 0);
    std::vector<long double> r(k, 0);
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            std::int64_t g = 0;
            for (std::size_t t = 0; t < d; ++t) {
                g += kb.basis[i * d + t] * kb.basis[j * d + t];
            }
            auto s = static_cast<long double>(g);
            for (std::size_t t = 0; t < j; ++t) {
                s -= mu[j * k + t] * mu[i * k + t] * r[t];
            }
            if (j < i) {
                mu[i * k + j] = s / r[j];
            } else {
                r[i] = s;
            }
        }
        if (!(r[i] > 0.5L)) {
            // An integral basis of a reduced lattice has no such short
            // orthogonal part unless its rows are dependent.
            throw error("the lattice engine's reduced basis is degenerate for these values; use mitm, quarters "
                        "or auto",
                        error_kind::no_plan);
        }
    }
    orthogonal o;
    o.k = k;
    o.d = d;
    o.r.assign(r.begin(), r.end());
    std::vector<long double> star(k * d, 0);
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t t = 0; t < d; ++t) {
            auto s = static_cast<long double>(kb.basis[i * d + t]);
            for (std::size_t j = 0; j < i; ++j) {
                s -= mu[i * k + j] * star[j * d + t];
            }
            star[i * d + t] = s;
        }
    }
    o.star.assign(star.begin(), star.end());
    o.mu_by_row.assign(k * k, 0);
    for (std::size_t j = 0; j < k; ++j) {
        for (std::size_t i = 0; i < j; ++i) {
            o.mu_by_row[i * k + j] = static_cast<double>(mu[j * k + i]);
        }
    }
    return o;
}

// A node of the top of the tree: the coefficients of the levels from
// `level` up, and the squared norm of that part.
struct subtree {
    std::vector<double> x;
    double norm = 0;
};

// Schnorr-Euchner depth-first enumeration of the coefficient vectors whose
// partial squared norms stay within `bound`, levels k - 1 (the top) down to
// `bottom`, with the levels from `top` up fixed as given. The centers'
// partial sums of each row are kept and brought up to date only from the
// highest level that changed since. Of each pair +-v only the one whose
// highest nonzero coefficient is positive is visited: while every level
// above is zero, a level's coefficient runs 0, 1, 2, ... (with the top
// fixed at t = 1, as the engine walks it, no level is ever so).
class walker {
  public:
    walker(const orthogonal &g, double bound)
        : g_(g), k_(g.k), bound_(bound), x_(k_ + 1, 0), c_(k_, 0), l_(k_ + 1, 0), dx_(k_, 0), sig_(k_ * (k_ + 1), 0),
          hi_(k_, 0), zero_above_(k_ + 1, 1), w_((k_ + 1) * g.d, 0)
    {
    }

    // leaf(x, norm) at every point of level bottom within the bound (never
    // the zero vector); false from it stops the walk. `nodes` counts the
    // levels tried; `stopped` is asked every so many of them. False when
    // stopped either way.
    template <typename Leaf, typename Stopped>
    bool walk(const subtree &from, std::size_t bottom, Leaf &&leaf, Stopped &&stopped, std::uint64_t &nodes)
    {
        const std::size_t top = k_ - from.x.size();
        if (top == 0) {
            return true; // a whole vector: its own parent's leaf saw it
        }
        for (std::size_t j = top; j < k_; ++j) {
            x_[j] = from.x[j - top];
        }
        l_[top] = from.norm;
        // zero_above_[i]: every coefficient of the levels above i is zero.
        zero_above_[k_ - 1] = 1;
        for (std::size_t j = k_ - 1; j >= top; --j) {
            zero_above_[j - 1] = zero_above_[j] && x_[j] == 0 ? 1 : 0;
        }
        std::fill(hi_.begin(), hi_.end(), k_ - 1);
        // The fixed levels' part of the projection, from the top down.
        std::fill(w_.begin() + static_cast<std::ptrdiff_t>(top * g_.d), w_.end(), 0.0);
        for (std::size_t j = k_; j-- > top;) {
            double center = 0;
            for (std::size_t t = j + 1; t < k_; ++t) {
                center -= x_[t] * g_.mu_by_row[j * k_ + t];
            }
            const double y = x_[j] - center;
            for (std::size_t t = 0; t < g_.d; ++t) {
                w_[j * g_.d + t] = w_[(j + 1) * g_.d + t] + y * g_.star[j * g_.d + t];
            }
        }
        std::size_t i = top - 1;
        enter(i);
        std::uint64_t tally = 0;
        for (;;) {
            ++tally;
            if (tally >= 1024) {
                nodes += tally;
                if (stopped(tally)) {
                    return false;
                }
                tally = 0;
            }
            const double d = x_[i] - c_[i];
            const double li = l_[i + 1] + d * d * g_.r[i];
            if (li <= bound_ && !within_box(i, li)) {
                // Unlike the norm, the box test may pass again further out.
                advance(i);
                continue;
            }
            if (li <= bound_) {
                if (i == bottom) {
                    if (!(bottom == 0 && zero_above_[0] != 0 && x_[0] == 0) && !leaf(x_, li)) {
                        nodes += tally;
                        return false;
                    }
                    advance(i);
                    continue;
                }
                l_[i] = li;
                zero_above_[i - 1] = zero_above_[i] && x_[i] == 0 ? 1 : 0;
                --i;
                if (i > 0) {
                    hi_[i - 1] = std::max(hi_[i - 1], hi_[i]);
                }
                enter(i);
                continue;
            }
            ++i;
            if (i == top) {
                nodes += tally;
                return true;
            }
            hi_[i - 1] = i;
            advance(i);
        }
    }

  private:
    void enter(std::size_t i)
    {
        double *row = &sig_[i * (k_ + 1)];
        const double *mu = &g_.mu_by_row[i * k_];
        for (std::size_t j = hi_[i]; j > i; --j) {
            row[j] = row[j + 1] - x_[j] * mu[j];
        }
        c_[i] = row[i + 1];
        if (zero_above_[i] != 0) {
            x_[i] = 0;
            dx_[i] = 1;
        } else {
            x_[i] = std::round(c_[i]);
            dx_[i] = c_[i] >= x_[i] ? 1 : -1;
        }
    }

    void advance(std::size_t i)
    {
        if (zero_above_[i] != 0) {
            x_[i] += 1;
            return;
        }
        x_[i] += dx_[i];
        dx_[i] = dx_[i] > 0 ? -dx_[i] - 1 : -dx_[i] + 1;
    }

    const orthogonal &g_;
    std::size_t k_;
    double bound_;
    std::vector<double> x_;
    std::vector<double> c_;
    std::vector<double> l_;
    std::vector<double> dx_;
    std::vector<double> sig_; // sig_[i * (k + 1) + j] = -sum_{t >= j} x_t mu_{t,i}; column k is 0
    std::vector<std::size_t> hi_;
    std::vector<char> zero_above_;
    // w_[i * d ..]: the projection of the vector on b*_i .. b*_{k-1}, the
    // sum of (x_j - c_j) b*_j over those levels.
    std::vector<double> w_;

    // Whether a vector of entries +-1 may project to the part at level i
    // given its squared norm li: the projection w satisfies |w|^2 = <v, w>
    // <= |w|_1, the sum of its entries' sizes. The slack is far above the
    // floating error of these sums and far below any gap that matters.
    bool within_box(std::size_t i, double li)
    {
        const std::size_t d = g_.d;
        const double y = x_[i] - c_[i];
        const double *above = &w_[(i + 1) * d];
        const double *b = &g_.star[i * d];
        double *here = &w_[i * d];
        // Eight partial sums, so that the additions do not wait on each
        // other (and the compiler may keep them in vector registers).
        constexpr std::size_t lanes = 8;
        std::array<double, lanes> part{};
        std::size_t t = 0;
        for (; t + lanes <= d; t += lanes) {
            for (std::size_t l = 0; l < lanes; ++l) {
                here[t + l] = above[t + l] + y * b[t + l];
                part[l] += std::fabs(here[t + l]);
            }
        }
        for (; t < d; ++t) {
            here[t] = above[t] + y * b[t];
            part[0] += std::fabs(here[t]);
        }
        double sizes = 0;
        for (const double p : part) {
            sizes += p;
        }
        return li <= sizes + 1e-6 * (1 + li);
    }
};

// The top of the tree cut into subtrees: the nodes of the deepest level
// whose count stays within `most`, at least `least` of them where the tree
// allows (or the whole tree as one).
std::vector<subtree> split(const orthogonal &g, double bound, std::size_t least, std::size_t most, stop_check &check)
{
    // The top level is the inhomogeneous row, its coefficient t = 1.
    const subtree root{{1.0}, g.r[g.k - 1]};
    if (root.norm > bound) {
        return {};
    }
    std::vector<subtree> parts{root};
    std::uint64_t nodes = 0;
    for (std::size_t depth = 2; depth < g.k && parts.size() < least; ++depth) {
        std::vector<subtree> next;
        walker w(g, bound);
        const bool whole = w.walk(
            root, g.k - depth,
            [&](const std::vector<double> &x, double norm) {
                if (next.size() == most) {
                    return false;
                }
                next.push_back(subtree{std::vector<double>(x.begin() + static_cast<std::ptrdiff_t>(g.k - depth),
                                                           x.begin() + static_cast<std::ptrdiff_t>(g.k)),
                                       norm});
                return true;
            },
            [&](std::uint64_t units) { return check.after(units); }, nodes);
        if (!whole) {
            break; // too many, or stopped: the level above stands
        }
        parts = std::move(next);
    }
    return parts;
}

using index_set = std::vector<std::size_t>;

struct thread_found {
    std::vector<index_set> kept;
    std::uint64_t count = 0;
    std::vector<std::uint64_t> count_by_size;
    std::uint64_t nodes = 0;
};

engine_outcome run_lattice(const problem &p, const plan &pl, run_control &control)
{
    engine_outcome out;
    const std::span<const std::span<const std::int64_t>> columns = p.components;
    const std::span<const std::int64_t> targets = p.component_targets;
    const std::size_t n = columns.front().size();
    out.table_bytes = pl.table_bytes;
    if (n == 0) {
        out.complete = true; // no nonempty subset
        return out;
    }
    const kernel kb = reduced_kernel(columns, targets);
    if (kb.rows == 0) {
        out.complete = true; // no lattice vector has t = 1: no x solves it
        return out;
    }
    const orthogonal g = orthogonalise(kb);
    // Every vector of the lattice has an integer squared norm, and a
    // solution's is n + 1: the half above it is room for floating error,
    // which over these small entries (at most 2^30, a reduced basis) stays
    // many orders below 1/2, so no solution's partial norms exceed the
    // bound and no vector of norm n + 2 or more ever gets in by rounding.
    const double bound = static_cast<double>(n) + 1.5;
    const int threads = std::max(1, pl.threads);
    stop_check top_check(control.stop());
    const std::vector<subtree> parts =
        split(g, bound, static_cast<std::size_t>(threads) * 64, std::size_t{1} << 16, top_check);
    if (top_check.stopped()) {
        out.proven_below = 1;
        return out;
    }
    const std::size_t d = n + 1;
    const bool fewest = p.ranking == order::fewest;
    const std::size_t most_size = fewest && p.max_size != 0 ? p.max_size : n;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    // Subtrees finished measure the progress; the walks' stop checks move it
    // on within a long one.
    const auto subtrees = static_cast<double>(parts.size());
    control.progress().phase(
        0, 1, [&done, subtrees] { return static_cast<double>(done.load(std::memory_order_relaxed)) / subtrees; });
    std::vector<thread_found> found(static_cast<std::size_t>(threads));
    on_threads(threads, control, [&](int t) {
        thread_found &mine = found[static_cast<std::size_t>(t)];
        kept_first<index_set> kept(p.limit, p.ranking);
        stop_check check(control.stop());
        walker w(g, bound);
        std::vector<std::uint64_t> v(d);
        std::vector<std::uint32_t> indices;
        index_set chosen;
        const auto leaf = [&](const std::vector<double> &x, double) {
            // The vector itself, modulo 2^64: exact wherever it is a
            // solution (entries +-1), and any other one is refused below
            // by the exact check of every component.
            std::fill(v.begin(), v.end(), 0);
            for (std::size_t j = 0; j < g.k; ++j) {
                if (x[j] == 0) {
                    continue;
                }
                const auto coefficient = static_cast<std::uint64_t>(static_cast<std::int64_t>(x[j]));
                const std::int64_t *row = &kb.basis[j * d];
                for (std::size_t i = 0; i < d; ++i) {
                    v[i] += coefficient * static_cast<std::uint64_t>(row[i]);
                }
            }
            const std::uint64_t one = 1;
            const std::uint64_t minus_one = ~std::uint64_t{0};
            if (v[n] != one && v[n] != minus_one) {
                return true;
            }
            const std::uint64_t chosen_entry = v[n]; // (2x - 1) t: +1 where x_i = 1
            const std::uint64_t other_entry = v[n] == one ? minus_one : one;
            indices.clear();
            for (std::size_t i = 0; i < n; ++i) {
                if (v[i] == chosen_entry) {
                    indices.push_back(static_cast<std::uint32_t>(i));
                } else if (v[i] != other_entry) {
                    return true;
                }
            }
            if (indices.empty() || indices.size() > most_size ||
                !adds_up_in_every(columns, std::span<const std::uint32_t>(indices), targets)) {
                return true;
            }
            ++mine.count;
            if (fewest && p.count) {
                if (mine.count_by_size.size() <= indices.size()) {
                    mine.count_by_size.resize(indices.size() + 1, 0);
                }
                ++mine.count_by_size[indices.size()];
            }
            chosen.assign(indices.begin(), indices.end());
            kept.add(chosen);
            return true;
        };
        const auto stopped = [&check](std::uint64_t units) { return check.after(units); };
        for (;;) {
            const std::size_t at = next.fetch_add(1, std::memory_order_relaxed);
            if (at >= parts.size()) {
                break;
            }
            if (parts[at].x.size() == g.k) {
                static_cast<void>(leaf(parts[at].x, parts[at].norm)); // the row of t = 1 alone
            } else if (!w.walk(parts[at], 0, leaf, stopped, mine.nodes)) {
                break;
            }
            done.fetch_add(1, std::memory_order_relaxed);
        }
        mine.kept = kept.take();
    });
    control.progress().hold();
    control.rethrow_failure();
    std::vector<index_set> kept;
    for (thread_found &f : found) {
        keep_first(kept, std::span<const index_set>(f.kept), p.limit, p.ranking);
        out.count += f.count;
        add_counts(out.count_by_size, f.count_by_size);
        out.work += static_cast<double>(f.nodes);
    }
    out.index_sets = std::move(kept);
    if (control.stop().stop_requested()) {
        // Not in mask order: a stopped enumeration proves no subset first.
        out.proven_below = 1;
        return out;
    }
    out.complete = true;
    return out;
}

// The model of its cost, fit to market-split systems (m rows of n = 10 (m -
// 1) coefficients in 0..D, D = 50, 100, 200, m = 6 to 8) measured on 15
// threads: log2 of the nodes enumerated is about 0.94 (n - m) - 0.34 m
// log2 D - 8.4, where D is the geometric mean of the components' largest
// coefficients (wider ones leave fewer lattice vectors in the ball). A node
// costs 5.9 ns over effective_threads, which is the CPU time over 15
// threads that the proofs of n = 60 and 70 took (24 to 27 ns of CPU a node
// walked, some 0.55 nodes walked a node of the model), on the scale of the
// other engines' estimates; the reduction, on one thread, some 12 us times
// n^2 at block 20, and at block 30 (n = 70 and up) some 0.3 s at n = 70,
// growing tenfold by n = 80. It depends on the values only, never on the
// machine's load.
constexpr double nodes_per_free_value = 0.94;
constexpr double nodes_per_bit_of_a_row = 0.34;
constexpr double nodes_offset = -8.4;
constexpr double seconds_per_node = 5.9e-9;
constexpr double reduction_seconds_per_square = 12e-6;
constexpr double block_30_seconds = 0.3;    // at 62 rows (n = 70, m = 8)
constexpr double block_30_rows_tenfold = 9; // to 71 rows (n = 80, m = 9)

double log2_of_nodes(std::span<const std::span<const std::int64_t>> components)
{
    const auto m = static_cast<double>(components.size());
    const auto n = static_cast<double>(components.front().size());
    double bits = 0; // of the rows' largest coefficients, summed
    for (const std::span<const std::int64_t> row : components) {
        std::uint64_t most = 1;
        for (const std::int64_t v : row) {
            most = std::max(most, v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
        }
        bits += std::log2(static_cast<double>(most));
    }
    return std::max(0.0, nodes_per_free_value * std::max(0.0, n - m) - nodes_per_bit_of_a_row * bits + nodes_offset);
}

class lattice_engine final : public engine_room {
  public:
    [[nodiscard]] engine id() const noexcept override { return engine::lattice; }
    [[nodiscard]] support supports() const noexcept override
    {
        return {.fewest_values = 0,
                .most_values = std::numeric_limits<std::size_t>::max(),
                .smallest_order = true,
                .fewest_order = true,
                .count_fewest = true,
                .shards = false,
                .resume = cursor::none,
                .caller_ranges = false,
                .by_size = false};
    }
    [[nodiscard]] candidate estimate(const request_facts &r) const override
    {
        candidate c;
        plan &p = c.p;
        p.method = engine::lattice;
        p.range = r.range;
        const std::size_t m = r.components.size();
        if (m < 2) {
            // One component of values has no kernel worth reducing.
            p.estimated_seconds = std::numeric_limits<double>::infinity();
            return c;
        }
        const auto n = static_cast<double>(r.components.front().size());
        p.work = std::exp2(log2_of_nodes(r.components));
        const auto rows = static_cast<int>(r.components.front().size() - std::min(m, r.components.front().size()));
        double reduction = reduction_seconds_per_square * n * n;
        if (bkz_block(rows) == 30) {
            reduction += block_30_seconds * std::pow(10.0, (rows - 62) / block_30_rows_tenfold);
        }
        p.threads =
            !r.adapt()
                ? r.threads
                : static_cast<int>(std::clamp(p.work / sums_per_started_thread, 1.0, static_cast<double>(r.threads)));
        p.estimated_seconds = reduction + p.work * seconds_per_node / effective_threads(p.threads);
        const auto k = static_cast<std::size_t>(n) + 1;
        // The bases and their Gram-Schmidt data, and a walker a thread.
        p.table_bytes = k * k * sizeof(std::int64_t) * 3 + static_cast<std::size_t>(p.threads) * k * k * sizeof(double);
        c.fits = p.table_bytes <= r.budget;
        return c;
    }
    [[nodiscard]] engine_outcome run(const problem &p, const plan &pl, const start_point & /*whole space only*/,
                                     run_control &control) const override
    {
        return run_lattice(p, pl, control);
    }
};

} // namespace

const engine_room &lattice_room() noexcept
{
    static const lattice_engine room;
    return room;
}

} // namespace zeroset::detail

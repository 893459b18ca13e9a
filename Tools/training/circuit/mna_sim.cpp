// Reference circuit simulator for the training data.
//
// Reads a SPICE-subset netlist (R, C, L, D with a .model D card, E = voltage-controlled voltage
// source, and one V source whose value is the audio input), then reads the input voltage as raw
// float64 samples from stdin and writes the chosen node voltage as raw float64 samples to stdout.
//
// Modified nodal analysis: capacitors and inductors are trapezoidal companion models at a fixed
// step (the caller oversamples), diodes are Shockley junctions with a GMIN shunt, and every time
// step is solved by Newton's method with SPICE-style junction voltage limiting. A circuit without
// diodes is linear, so its matrix is factored once and every step is a single solve.
//
// usage: mna_sim <netlist> <output-node> <sample-rate-hz>  < in.f64 > out.f64
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Each terminal holds a node index from Circuit::node, where -1 is ground. `is` is the saturation
// current and `n` is the emission coefficient, both taken from the diode's .model card.
struct Diode { int a, k; double is, n; };
// Shared by resistors, capacitors and inductors. `value` is in ohms, farads or henries once
// parseValue has applied the suffix.
struct TwoTerm { int a, b; double value; };
// `row` is the source's extra unknown in the matrix. It stays -1 until parseNetlist has seen every
// node.
struct Vcvs { int outP, outN, ctrlP, ctrlN; double gain; int row; };

constexpr double thermalVoltage = 0.025852; // kT/q at 27 C, as the circuit check uses
// Stamped across every diode in the fixed matrix, so a diode that is fully off still ties its
// nodes together.
constexpr double gmin = 1e-12;

// Reads the leading number with std::stod, then scales it by the SPICE suffix, ignoring case.
// "meg" is tested before the single letters, so "10meg" gives 1e7 and not 10e-3. "4.7k" gives
// 4700, and an unknown suffix such as "v" leaves the number as it is.
double parseValue (std::string s)
{
    for (auto& ch : s) ch = (char) std::tolower ((unsigned char) ch);
    size_t pos = 0;
    double v = std::stod (s, &pos);
    std::string suffix = s.substr (pos);
    if (suffix.rfind ("meg", 0) == 0) return v * 1e6;
    if (suffix.empty()) return v;
    switch (suffix[0])
    {
        case 't': return v * 1e12;
        case 'g': return v * 1e9;
        case 'k': return v * 1e3;
        case 'm': return v * 1e-3;
        case 'u': return v * 1e-6;
        case 'n': return v * 1e-9;
        case 'p': return v * 1e-12;
        case 'f': return v * 1e-15;
        default: return v;
    }
}

struct Circuit
{
    std::map<std::string, int> nodes; // ground is -1
    std::vector<TwoTerm> resistors, capacitors, inductors;
    std::vector<Diode> diodes;
    std::vector<Vcvs> sources;
    int inputP = -1, inputN = -1, inputRow = -1;
    int numNodes = 0, size = 0;

    // "0" and "gnd" match exactly and map to ground. Any other name gets the next index the first
    // time it appears anywhere, including as a controlling node, so every name gets its own row.
    int node (const std::string& name)
    {
        if (name == "0" || name == "gnd") return -1;
        auto it = nodes.find (name);
        if (it != nodes.end()) return it->second;
        nodes[name] = numNodes;
        return numNodes++;
    }
};

// Any error prints a message and exits with status 2. Diodes are resolved only after the whole
// file has been read, because their .model card may come after them.
Circuit parseNetlist (const char* path)
{
    std::ifstream file (path);
    if (! file) { std::cerr << "cannot open " << path << "\n"; std::exit (2); }
    Circuit c;
    std::map<std::string, std::pair<double, double>> diodeModels;
    struct PendingDiode { int a, k; std::string model; };
    std::vector<PendingDiode> pending;
    std::string line;
    while (std::getline (file, line))
    {
        if (line.empty() || line[0] == '*') continue;
        // Turning parentheses and '=' into spaces lets "(IS=1e-14 N=1.8)" tokenise as plain
        // key/value pairs.
        for (auto& ch : line) if (ch == '(' || ch == ')' || ch == '=') ch = ' ';
        std::istringstream in (line);
        std::string name;
        in >> name;
        if (name.empty()) continue;
        char kind = (char) std::tolower ((unsigned char) name[0]);
        if (kind == '.')
        {
            std::string lower = name;
            for (auto& ch : lower) ch = (char) std::tolower ((unsigned char) ch);
            if (lower == ".model")
            {
                std::string modelName, type, key, value;
                in >> modelName >> type;
                double is = 1e-14, n = 1.0;
                while (in >> key >> value)
                {
                    for (auto& ch : key) ch = (char) std::tolower ((unsigned char) ch);
                    if (key == "is") is = parseValue (value);
                    else if (key == "n") n = parseValue (value);
                }
                // A later card with the same model name replaces the earlier one.
                diodeModels[modelName] = { is, n };
            }
            continue; // other dot cards (.end, .tran, ...) belong to the spice run
        }
        std::string a, b;
        in >> a >> b;
        if (kind == 'r' || kind == 'c' || kind == 'l')
        {
            std::string value;
            in >> value;
            TwoTerm t { c.node (a), c.node (b), parseValue (value) };
            (kind == 'r' ? c.resistors : kind == 'c' ? c.capacitors : c.inductors).push_back (t);
        }
        else if (kind == 'd')
        {
            std::string model;
            in >> model;
            // Kept by model name until the loop ends; an unknown name is reported after parsing.
            pending.push_back ({ c.node (a), c.node (b), model });
        }
        else if (kind == 'e')
        {
            std::string cp, cn, gain;
            in >> cp >> cn >> gain;
            c.sources.push_back ({ c.node (a), c.node (b), c.node (cp), c.node (cn), parseValue (gain), -1 });
        }
        else if (kind == 'v')
        {
            // Only the nodes are read, and a later V line replaces an earlier one. The source's
            // value comes from stdin, one sample per step.
            c.inputP = c.node (a);
            c.inputN = c.node (b);
        }
        else if (kind == 'a')
        {
            // the spice run feeds the input through a file-source code model on the same nodes
            continue;
        }
        else
        {
            std::cerr << "unsupported element " << name << "\n";
            std::exit (2);
        }
    }
    for (auto& p : pending)
    {
        auto it = diodeModels.find (p.model);
        if (it == diodeModels.end()) { std::cerr << "unknown diode model " << p.model << "\n"; std::exit (2); }
        c.diodes.push_back ({ p.a, p.k, it->second.first, it->second.second });
    }
    // Rows 0 to numNodes-1 are node equations, then the input source's current row, then one row
    // per E source. For example, 3 nodes and 2 E sources give size 6, input row 3 and source rows
    // 4 and 5.
    c.size = c.numNodes;
    c.inputRow = c.size++;
    for (auto& s : c.sources) s.row = c.size++;
    return c;
}

// `a` is the assembled matrix in row-major order. `lu` is its factored copy and `perm` is the row
// order chosen by pivoting.
struct Solver
{
    int n;
    std::vector<double> a, lu;
    std::vector<int> perm;

    explicit Solver (int size) : n (size), a ((size_t) size * size), lu ((size_t) size * size), perm ((size_t) size) {}

    double& at (int r, int col) { return a[(size_t) r * n + col]; }

    // The two-terminal conductance stamp. A grounded terminal is skipped, so a conductance to
    // ground adds only to the other node's diagonal.
    void stampConductance (int p, int q, double g)
    {
        if (p >= 0) at (p, p) += g;
        if (q >= 0) at (q, q) += g;
        if (p >= 0 && q >= 0) { at (p, q) -= g; at (q, p) -= g; }
    }

    // LU factorisation with partial pivoting, done in `lu`. The multipliers are kept below the
    // diagonal and U on and above it. A column whose best pivot is exactly zero returns false. `a`
    // is left unchanged so it can be copied again.
    bool factor()
    {
        lu = a;
        for (int i = 0; i < n; ++i) perm[i] = i;
        for (int k = 0; k < n; ++k)
        {
            int pivot = k;
            double best = std::fabs (lu[(size_t) k * n + k]);
            for (int r = k + 1; r < n; ++r)
                if (std::fabs (lu[(size_t) r * n + k]) > best) { best = std::fabs (lu[(size_t) r * n + k]); pivot = r; }
            if (best == 0.0) return false;
            if (pivot != k)
            {
                for (int col = 0; col < n; ++col) std::swap (lu[(size_t) k * n + col], lu[(size_t) pivot * n + col]);
                std::swap (perm[k], perm[pivot]);
            }
            const double inv = 1.0 / lu[(size_t) k * n + k];
            for (int r = k + 1; r < n; ++r)
            {
                double f = lu[(size_t) r * n + k] * inv;
                lu[(size_t) r * n + k] = f;
                if (f != 0.0)
                    for (int col = k + 1; col < n; ++col) lu[(size_t) r * n + col] -= f * lu[(size_t) k * n + col];
            }
        }
        return true;
    }

    // Forward substitution on the permuted right-hand side (L has a unit diagonal), then back
    // substitution. `x` doubles as the intermediate vector, so it must already have n entries and
    // must not be `b`.
    void solve (const std::vector<double>& b, std::vector<double>& x) const
    {
        std::vector<double>& y = x;
        for (int i = 0; i < n; ++i)
        {
            double s = b[(size_t) perm[i]];
            for (int j = 0; j < i; ++j) s -= lu[(size_t) i * n + j] * y[j];
            y[i] = s;
        }
        for (int i = n - 1; i >= 0; --i)
        {
            double s = y[i];
            for (int j = i + 1; j < n; ++j) s -= lu[(size_t) i * n + j] * y[j];
            y[i] = s / lu[(size_t) i * n + i];
        }
    }
};

double voltage (const std::vector<double>& x, int node) { return node < 0 ? 0.0 : x[(size_t) node]; }

// SPICE's junction limiting: keeps Newton from jumping far up the exponential.
double limitJunction (double vNew, double vOld, double vt, double vcrit)
{
    // Acts only above vcrit and for a step larger than 2·vt. With vt = 0.025852, vOld = 0.6 and
    // vNew = 1.0, the argument is about 16.47 and the result is about 0.672 V. From a non-positive
    // old voltage, it jumps to vt·ln(vNew/vt) instead.
    if (vNew > vcrit && std::fabs (vNew - vOld) > 2.0 * vt)
    {
        if (vOld > 0.0)
        {
            double arg = 1.0 + (vNew - vOld) / vt;
            vNew = arg > 0.0 ? vOld + vt * std::log (arg) : vcrit;
        }
        else
            vNew = vt * std::log (vNew / vt);
    }
    return vNew;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4) { std::cerr << "usage: mna_sim <netlist> <output-node> <sample-rate-hz>\n"; return 2; }
    Circuit c = parseNetlist (argv[1]);
    auto outIt = c.nodes.find (argv[2]);
    // Ground is never stored in `nodes`, so "0" cannot be chosen as the output.
    if (outIt == c.nodes.end()) { std::cerr << "no node " << argv[2] << "\n"; return 2; }
    const int outNode = outIt->second;
    // One time step per input sample.
    const double h = 1.0 / std::atof (argv[3]);

    const int n = c.size;
    Solver linear (n);
    // Static part: resistors, companion conductances, source rows.
    for (auto& r : c.resistors) linear.stampConductance (r.a, r.b, 1.0 / r.value);
    // These are the trapezoidal companion conductances 2C/h and h/(2L). For example, 1 µF at 48000
    // Hz gives about 0.096 S.
    for (auto& cap : c.capacitors) linear.stampConductance (cap.a, cap.b, 2.0 * cap.value / h);
    for (auto& l : c.inductors) linear.stampConductance (l.a, l.b, h / (2.0 * l.value));
    // The row's equation is V(p) − V(q) = right-hand side. The matching column adds the source's
    // branch current into the KCL equations of p and q.
    auto stampVoltageRow = [&] (int row, int p, int q)
    {
        if (p >= 0) { linear.at (p, row) += 1.0; linear.at (row, p) += 1.0; }
        if (q >= 0) { linear.at (q, row) -= 1.0; linear.at (row, q) -= 1.0; }
    };
    stampVoltageRow (c.inputRow, c.inputP, c.inputN);
    for (auto& s : c.sources)
    {
        stampVoltageRow (s.row, s.outP, s.outN);
        // V(outP) - V(outN) - gain * (V(ctrlP) - V(ctrlN)) = 0
        if (s.ctrlP >= 0) linear.at (s.row, s.ctrlP) -= s.gain;
        if (s.ctrlN >= 0) linear.at (s.row, s.ctrlN) += s.gain;
    }
    // Because this is in the fixed matrix, every Newton iteration inherits it when it copies
    // `linear.a`.
    for (auto& d : c.diodes) linear.stampConductance (d.a, d.k, gmin);

    const bool isLinear = c.diodes.empty();
    // Without diodes the matrix never changes, so it is factored once here and each step needs
    // only a solve.
    if (isLinear && ! linear.factor()) { std::cerr << "singular circuit\n"; return 1; }

    // Reactive element history: voltage across and current through each element.
    std::vector<double> capV (c.capacitors.size(), 0.0), capI (c.capacitors.size(), 0.0);
    std::vector<double> indV (c.inductors.size(), 0.0), indI (c.inductors.size(), 0.0);
    // Each diode's linearisation point. It starts at 0 V and carries over between steps as the
    // first guess.
    std::vector<double> diodeV (c.diodes.size(), 0.0);
    std::vector<double> x ((size_t) n, 0.0), xNew ((size_t) n, 0.0), rhs ((size_t) n, 0.0), rhsBase ((size_t) n, 0.0);
    Solver work (n);

    long maxIterations = 0, totalIterations = 0, steps = 0, failures = 0;
    const size_t chunk = 4096;
    std::vector<double> inBuf (chunk), outBuf (chunk);
    size_t got;
    while ((got = std::fread (inBuf.data(), sizeof (double), chunk, stdin)) > 0)
    {
        for (size_t s = 0; s < got; ++s)
        {
            // The right-hand side is rebuilt every step from the reactive history and the new
            // input sample.
            std::fill (rhsBase.begin(), rhsBase.end(), 0.0);
            for (size_t i = 0; i < c.capacitors.size(); ++i)
            {
                const auto& cap = c.capacitors[i];
                // i(n+1) = geq*v(n+1) - (geq*v(n) + i(n)): the history is a current source
                double ieq = 2.0 * cap.value / h * capV[i] + capI[i];
                if (cap.a >= 0) rhsBase[(size_t) cap.a] += ieq;
                if (cap.b >= 0) rhsBase[(size_t) cap.b] -= ieq;
            }
            for (size_t i = 0; i < c.inductors.size(); ++i)
            {
                const auto& l = c.inductors[i];
                // i(n+1) = geq*v(n+1) + (i(n) + geq*v(n))
                double ieq = indI[i] + h / (2.0 * l.value) * indV[i];
                // The inductor history current enters with the opposite sign to the capacitor's,
                // matching the + in its companion equation.
                if (l.a >= 0) rhsBase[(size_t) l.a] -= ieq;
                if (l.b >= 0) rhsBase[(size_t) l.b] += ieq;
            }
            // This sets the input source's row equal to the sample, so V(inputP) − V(inputN)
            // equals the input voltage.
            rhsBase[(size_t) c.inputRow] = inBuf[s];

            if (isLinear)
            {
                linear.solve (rhsBase, x);
            }
            else
            {
                int it = 0;
                for (; it < 100; ++it)
                {
                    // Diode conductances change every iteration, so the matrix is restarted from
                    // the fixed part and refactored each time.
                    work.a = linear.a;
                    rhs = rhsBase;
                    for (size_t i = 0; i < c.diodes.size(); ++i)
                    {
                        const auto& d = c.diodes[i];
                        const double vt = d.n * thermalVoltage;
                        const double vd = diodeV[i];
                        const double e = std::exp (vd / vt);
                        const double id = d.is * (e - 1.0);
                        const double gd = d.is * e / vt;
                        work.stampConductance (d.a, d.k, gd);
                        // This Norton current makes gd·v + ieq equal the Shockley current at vd,
                        // giving the tangent line of the exponential there.
                        const double ieq = id - gd * vd;
                        if (d.a >= 0) rhs[(size_t) d.a] -= ieq;
                        if (d.k >= 0) rhs[(size_t) d.k] += ieq;
                    }
                    if (! work.factor()) { std::cerr << "singular circuit\n"; return 1; }
                    work.solve (rhs, xNew);
                    double worst = 0.0;
                    for (int i = 0; i < n; ++i)
                        worst = std::max (worst, std::fabs (xNew[(size_t) i] - x[(size_t) i]) / (1e-3 + 1e-6 * std::fabs (xNew[(size_t) i])));
                    x = xNew;
                    bool limited = false;
                    for (size_t i = 0; i < c.diodes.size(); ++i)
                    {
                        const auto& d = c.diodes[i];
                        const double vt = d.n * thermalVoltage;
                        // For Is = 1e-14 and n = 1 this is about 0.730 V.
                        const double vcrit = vt * std::log (vt / (std::sqrt (2.0) * d.is));
                        const double target = voltage (x, d.a) - voltage (x, d.k);
                        const double lim = limitJunction (target, diodeV[i], vt, vcrit);
                        if (lim != target) limited = true;
                        // The limited value, not the solved one, becomes the next linearisation
                        // point, while `x` keeps the solved voltages.
                        diodeV[i] = lim;
                    }
                    // converged when node voltages move by less than 1 uV (relative 1e-9) and
                    // no junction voltage had to be limited
                    if (worst < 1e-3 && ! limited && it > 0) break;
                }
                // The loop ends with it at 100 only when no iteration met the convergence test.
                // That step still uses the last solution.
                if (it == 100) ++failures;
                totalIterations += it + 1;
                maxIterations = std::max<long> (maxIterations, it + 1);
            }

            for (size_t i = 0; i < c.capacitors.size(); ++i)
            {
                const auto& cap = c.capacitors[i];
                const double v = voltage (x, cap.a) - voltage (x, cap.b);
                // Trapezoidal update: i(n+1) = 2C/h·(v(n+1) − v(n)) − i(n). It must run after the
                // solve and before the next step's history stamp.
                capI[i] = 2.0 * cap.value / h * (v - capV[i]) - capI[i];
                capV[i] = v;
            }
            for (size_t i = 0; i < c.inductors.size(); ++i)
            {
                const auto& l = c.inductors[i];
                const double v = voltage (x, l.a) - voltage (x, l.b);
                // Trapezoidal update: i(n+1) = i(n) + h/(2L)·(v(n+1) + v(n)).
                indI[i] = indI[i] + h / (2.0 * l.value) * (v + indV[i]);
                indV[i] = v;
            }
            outBuf[s] = x[(size_t) outNode];
            ++steps;
        }
        // Writes exactly one output sample per input sample read, including a short final chunk.
        std::fwrite (outBuf.data(), sizeof (double), got, stdout);
    }
    std::fflush (stdout);
    if (! isLinear)
        std::fprintf (stderr, "newton: %ld steps, mean %.2f iterations, max %ld, %ld not converged\n",
                      steps, steps ? (double) totalIterations / (double) steps : 0.0, maxIterations, failures);
    // Status 3 flags that at least one step reached the iteration limit. All samples have still
    // been written.
    return failures > 0 ? 3 : 0;
}

// The plug-in's network in double precision, written from the PyTorch equations, for the tools
// that compare it with the circuit at every rate it runs at (netref.py). Independent of the
// plug-in's code on purpose.
//
// usage: netref <weights.f64> <ratio>   (input float64 samples on stdin, output on stdout)
//   weights: weight_ih (160), weight_hh (160 x 40, row-major), bias (160, both summed),
//   lin.weight (40), lin.bias (1); gate blocks in PyTorch's order i, f, g, o.
//   ratio > 1: each step starts from the state ratio steps back (linear interpolation between
//   the two stored states around that delay).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    constexpr int H = 40, G = 4 * H, ringSize = 32;
    std::vector<double> w (G + G * H + G + H + 1);
    FILE* f = std::fopen (argv[1], "rb");
    if (! f || std::fread (w.data(), sizeof (double), w.size(), f) != w.size())
        return 3;
    std::fclose (f);
    const double* wih = w.data();
    const double* whh = wih + G;
    const double* b = whh + G * H;
    const double* wl = b + G;
    const double bl = wl[H];
    const double ratio = std::atof (argv[2]);

    const bool delayed = ratio > 1.0;
    const int first = (int) std::floor (ratio);        // the stored states at delays first, first + 1
    const double fraction = ratio - first;
    const double lw[2] = { 1.0 - fraction, fraction };
    std::vector<double> ring ((size_t) ringSize * 2 * H, 0.0);
    long n = 0;

    double h[H] = {}, c[H] = {}, z[G];
    double x;
    while (std::fread (&x, sizeof (double), 1, stdin) == 1)
    {
        if (delayed)
        {
            for (int u = 0; u < H; ++u) { h[u] = 0.0; c[u] = 0.0; }
            for (int j = 0; j < 2; ++j)
            {
                const double* s = &ring[(size_t) (((n - first - j) % ringSize + ringSize) % ringSize) * 2 * H];
                for (int u = 0; u < H; ++u) { h[u] += lw[j] * s[u]; c[u] += lw[j] * s[H + u]; }
            }
        }
        for (int r = 0; r < G; ++r)
        {
            double acc = b[r] + wih[r] * x;
            for (int u = 0; u < H; ++u)
                acc += whh[r * H + u] * h[u];
            z[r] = acc;
        }
        double y = bl;
        for (int u = 0; u < H; ++u)
        {
            const double i = 1.0 / (1.0 + std::exp (-z[u]));
            const double fg = 1.0 / (1.0 + std::exp (-z[H + u]));
            const double g = std::tanh (z[2 * H + u]);
            const double o = 1.0 / (1.0 + std::exp (-z[3 * H + u]));
            c[u] = fg * c[u] + i * g;
            h[u] = o * std::tanh (c[u]);
            y += wl[u] * h[u];
        }
        if (delayed)
        {
            double* s = &ring[(size_t) (n % ringSize) * 2 * H];
            for (int u = 0; u < H; ++u) { s[u] = h[u]; s[H + u] = c[u]; }
        }
        ++n;
        y += x;
        std::fwrite (&y, sizeof (double), 1, stdout);
    }
    return 0;
}

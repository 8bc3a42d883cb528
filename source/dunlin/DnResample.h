// Sample-rate conversion of a whole signal at load time (the tables filled
// from sound files): band-limited interpolation in double arithmetic, built
// from + - * / only, so every target gives the same bits.
#pragma once

#include <cstdint>

// Samples the conversion of n samples from fromRate to toRate (whole Hz,
// > 0) gives: the output frames that start before the input ends,
// ceil(n * toRate / fromRate). Any thread; real-time safe.
uint64_t dResample_length(uint64_t n, uint32_t fromRate, uint32_t toRate);

// Converts n samples `in` at fromRate to `out` at toRate (whole Hz, > 0),
// which holds dResample_length(n, fromRate, toRate) samples; the signal is
// taken as zero outside the input. Equal rates copy the samples. Returns 0,
// or -1 when its filter table cannot be allocated. Main thread; allocates,
// not real-time safe.
int dResample_convert(const double *in, uint32_t n, uint32_t fromRate, uint32_t toRate, float *out);

// sin(pi x) from the converter's own polynomial, to about 1e-16: what the
// filter is made of, exposed for its tests. Any thread; real-time safe.
double dResample_sinPi(double x);

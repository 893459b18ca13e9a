// Network kernels for x86-64-v2 (compiled with -msse4.2 -mssse3 -mpopcnt): SSE4.1's rounding and
// blend instructions make the activations cheaper than on SSE2, with the same results.
// Eigen is renamed first so that none of its inline functions is shared with another build.
#define Eigen Eigen_sse42
#define QUORVEX_LSTM_ISA sse42
#include "LSTMKernelImpl.h"

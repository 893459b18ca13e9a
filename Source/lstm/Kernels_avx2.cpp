// Network kernels for AVX2 + FMA (compiled with -mavx2 -mfma).
// Eigen is renamed first so that none of its inline functions is shared with another build.
#define Eigen Eigen_avx2
#define QUORVEX_LSTM_ISA avx2
#include "LSTMKernelImpl.h"

// Network kernels for AVX-512 F/VL/DQ (compiled with -mavx512f -mavx512vl -mavx512dq -mavx2 -mfma).
// Eigen is renamed first so that none of its inline functions is shared with another build.
#define Eigen Eigen_avx512
#define QUORVEX_LSTM_ISA avx512
#include "LSTMKernelImpl.h"

// Network kernels for SSE2 only: runs on every x86-64 processor (and is the only build elsewhere).
// Eigen is renamed first so that none of its inline functions is shared with another build.
#define Eigen Eigen_baseline
#define QUORVEX_LSTM_ISA baseline
#include "LSTMKernelImpl.h"

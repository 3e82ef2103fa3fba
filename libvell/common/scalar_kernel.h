// Marks the plain twins of vectorised kernels: they stay scalar whatever the optimiser would
// like, so that tests compare two different codings of the same result.
#ifndef LIBVELL_SCALAR_KERNEL_H
#define LIBVELL_SCALAR_KERNEL_H

#if defined(__clang__)
#define VELL_SCALAR_FUNCTION
#define VELL_SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#else
#define VELL_SCALAR_FUNCTION __attribute__((optimize("no-tree-vectorize")))
#define VELL_SCALAR_LOOP
#endif

#endif

#pragma once
// LQ_VECTOR_CLONES marks a hot loop for an AVX2 version chosen at start-up beside the plain one.
// Both versions compute the same bits: the build never contracts into fused multiply-adds nor
// reassociates, so wider vectors only run more pixels side by side. ThreadSanitizer's runtime is
// not ready when the loader runs the version resolvers, so its builds keep the plain version.
#if defined(__SANITIZE_THREAD__)
#define LQ_VECTOR_CLONES
#else
#define LQ_VECTOR_CLONES [[gnu::target_clones("avx2", "default")]]
#endif

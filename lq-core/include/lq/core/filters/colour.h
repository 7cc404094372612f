#pragma once
// Colour filters and their shared split-toning step.
#include "lq/core/numeric.h"

namespace lq::core {

// Split toning of a gamma-encoded colour: the highlight hue `hh` at strength `sh` and the shadow
// hue `hs` at strength `ss`, weighted by the colour's luma moved by 0.3 * balance. Not clamped.
Rgb split_tone(const Rgb& c, double hh, double sh, double hs, double ss, double balance);

// Per-channel gains of the cast remover from the mid-tone sums (sum R', sum G', sum B', count),
// strength and keepWarmth as fractions. A channel whose mean is zero, or whose gain would not
// be finite, keeps gain 1.
Rgb cast_remover_gains(double sum_r, double sum_g, double sum_b, double count, double strength, double keep_warmth);

}  // namespace lq::core

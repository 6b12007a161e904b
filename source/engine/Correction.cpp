// The correction curve: per-frame correction of each segment towards its target, and its smoothing.
#include "Tuner.h"

namespace vnk
{

void Tuner::correctionStage (int64_t) noexcept {}
void Tuner::smoothingStage (int64_t) noexcept {}

} // namespace vnk

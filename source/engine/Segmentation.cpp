// Note segmentation: cuts the smoothed pitch track into segments, one per sung note.
#include "Tuner.h"

namespace vnk
{

void Tuner::segmentVoiced (int64_t, float) noexcept {}
void Tuner::segmentUnvoiced (int64_t) noexcept {}

} // namespace vnk

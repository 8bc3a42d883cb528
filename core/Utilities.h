// Small numeric helpers offered to render code.
#pragma once

// Linear map of x from [inMin, inMax] to [outMin, outMax], single precision,
// unclamped. Real-time safe; any thread.
float map(float x, float inMin, float inMax, float outMin, float outMax);
// x limited to [min, max]. Real-time safe; any thread.
float constrain(float x, float min, float max);

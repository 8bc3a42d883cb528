/*
 * Rescales and limits single floats without keeping state; map needs inMin to differ from inMax.
 */
#include "core/Utilities.h"

float map(float x, float inMin, float inMax, float outMin, float outMax) {
  return (x - inMin) * (outMax - outMin) / (inMax - inMin) + outMin;
}

float constrain(float x, float min, float max) {
  if (x < min) return min;
  if (x > max) return max;
  return x;
}

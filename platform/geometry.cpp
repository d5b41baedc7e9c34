/*
 * Implements the out-of-line ShortPoint and ShortRect members: conversion from floats through the
 * saturating truncation, centring one rectangle in another, and shifting by a point.
 */
#include "platform/geometry.h"

#include "platform/numeric.h"

namespace korvo {

ShortPoint ShortPoint::FromFloat(double v, double h) noexcept {
  return {TruncToInt16(v), TruncToInt16(h)};
}

ShortRect ShortRect::CenterIn(const ShortRect& other) const noexcept {
  const int16_t w = Width();
  const int16_t h = Height();
  ShortRect r;
  // The leftover space is halved with truncation toward zero, so a 10-high rectangle in a 25-high
  // one from top 0 gets top 7.
  r.top = static_cast<int16_t>(other.top + (other.Height() - h) / 2);
  r.left = static_cast<int16_t>(other.left + (other.Width() - w) / 2);
  r.bottom = static_cast<int16_t>(r.top + h);
  r.right = static_cast<int16_t>(r.left + w);
  return r;
}

void ShortRect::Offset(const ShortPoint& p) noexcept {
  top = static_cast<int16_t>(top - p.v);
  bottom = static_cast<int16_t>(bottom - p.v);
  left = static_cast<int16_t>(left - p.h);
  right = static_cast<int16_t>(right - p.h);
}

}  // namespace korvo

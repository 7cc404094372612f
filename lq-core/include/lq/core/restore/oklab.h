#pragma once
// OKLab with the published matrices, in single precision.
namespace lq::core {

// Trivial, so that large buffers of it are not zero-filled before they are written.
struct OkLab {
  float L;
  float a;
  float b;
};

// Linear RGB to OKLab; negative cone responses count as 0 before the cube root.
OkLab oklab_from_linear(float r, float g, float b);
// OKLab to linear RGB, unclamped.
void linear_from_oklab(const OkLab& lab, float& r, float& g, float& b);

}  // namespace lq::core

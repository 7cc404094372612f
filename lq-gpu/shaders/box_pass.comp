#version 450
// The box pass: one thread per segment of 128 outputs of one line, from a running sum that
// starts afresh at every segment. Edges repeat the nearest value.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

const uint SEGMENT = 128u;

layout(std140, set = 0, binding = 0) uniform B {
  uint width;
  uint height;
  uint radius;
  uint horizontal;
  uint segments;
  uint stride;
  uint _a;
  uint _b;
} b;
layout(std430, set = 0, binding = 1) readonly buffer Src { float src[]; };
layout(std430, set = 0, binding = 2) buffer Dst { float dst[]; };

void main() {
  uint t = gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * b.stride;
  bool along_rows = b.horizontal != 0u;
  uint lines = along_rows ? b.height : b.width;
  uint n = along_rows ? b.width : b.height;
  if (t >= lines * b.segments) {
    return;
  }
  uint line = t % lines;
  uint seg = t / lines;
  uint base = along_rows ? line * b.width : line;
  uint step = along_rows ? 1u : b.width;
  int r = int(b.radius);
  int last = int(n) - 1;
  float span = float(2u * b.radius + 1u);
  uint start = seg * SEGMENT;
  uint end = min(start + SEGMENT, n);
  float sum = 0.0;
  for (int k = int(start) - r; k <= int(start) + r; k++) {
    sum += src[base + uint(clamp(k, 0, last)) * step];
  }
  for (uint i = start; i < end; i++) {
    dst[base + i * step] = sum / span;
    sum += src[base + uint(clamp(int(i) + r + 1, 0, last)) * step] - src[base + uint(clamp(int(i) - r, 0, last)) * step];
  }
}

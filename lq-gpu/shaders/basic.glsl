#version 450
// The "core.basic" effect on the graphics card, in four per-pixel kernels. Each stage below is
// compiled as its own module: this header, a line feed, "// " and the stage's section.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std140, set = 0, binding = 0) uniform U {
  uvec4 dims;    // width, height, x and y of the image in the whole photo
  uvec4 flags;   // shoulder, base, clarity, texture
  uvec4 flags2;  // haze, glow, mixer, grain
  vec4 gain;     // red, green, blue gains; dispatch stride
  vec4 tone;     // shadows, highlights, clarity, texture
  vec4 tone2;    // dehaze, saturation, vibrance, glow
  vec4 vig;      // amount, midpoint, roundness, feather
  vec4 vig2;     // highlights, aspect, wd, hd
  vec4 grain;    // amount, cell size, white point, 0
  vec4 wb;       // ProPhoto gains; on
  vec4 mixer[8]; // hue shift, saturation, luminance, 0
} u;

const float GAMMA = 2.2;
// core.basic's look constants (lq-core/data/basic_look.json), put here when the stages are split.
// @look-constants
const uint LUT_LAST = 1024u;
// Rows: output channel = row . input.
const vec3 SRGB_TO_PROPHOTO_R = vec3(0.5293459267, 0.3300727994, 0.140581274);
const vec3 SRGB_TO_PROPHOTO_G = vec3(0.0983743425, 0.873461024, 0.0281646335);
const vec3 SRGB_TO_PROPHOTO_B = vec3(0.0168832176, 0.1176724712, 0.8654443111);
const vec3 PROPHOTO_TO_SRGB_R = vec3(2.0340759369, -0.727334207, -0.3067417299);
const vec3 PROPHOTO_TO_SRGB_G = vec3(-0.2288133197, 1.2317301573, -0.0029168376);
const vec3 PROPHOTO_TO_SRGB_B = vec3(-0.0085698384, -0.1532865698, 1.1618564082);

float clamp01(float v) {
  return min(max(v, 0.0), 1.0);
}

// Smooth step; with equal edges a step (0 below the edge, 1 from it on).
float sstep(float e0, float e1, float x) {
  if (e0 == e1) {
    return x < e0 ? 0.0 : 1.0;
  }
  float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3.0 - 2.0 * t);
}

float spow(float x, float e) {
  return x <= 0.0 ? 0.0 : pow(x, e);
}

float to_gamma(float v) {
  return spow(v, 1.0 / GAMMA);
}

float to_linear(float v) {
  return spow(v, GAMMA);
}

float soft_limit(float value, float limit) {
  float safe = max(limit, 0.000001);
  return tanh(clamp(value / safe, -20.0, 20.0)) * safe;
}

// A float to an unsigned integer, saturating at both ends (NaN gives 0).
uint sat_u32(float f) {
  if (!(f > 0.0)) {
    return 0u;
  }
  return f >= 4294967040.0 ? 0xffffffffu : uint(f);
}

vec3 prophoto_white_balance(vec3 rgb) {
  vec3 x = max(vec3(dot(SRGB_TO_PROPHOTO_R, rgb), dot(SRGB_TO_PROPHOTO_G, rgb), dot(SRGB_TO_PROPHOTO_B, rgb)), vec3(0.0));
  vec3 k = u.wb.xyz;
  vec3 y = k * x / ((k - 1.0) * x + 1.0);
  return max(vec3(dot(PROPHOTO_TO_SRGB_R, y), dot(PROPHOTO_TO_SRGB_G, y), dot(PROPHOTO_TO_SRGB_B, y)), vec3(0.0));
}

uint pixel_index() {
  return gl_GlobalInvocationID.x + gl_GlobalInvocationID.y * sat_u32(u.gain.w);
}

uint pixels() {
  return u.dims.x * u.dims.y;
}

float luma(vec3 c) {
  return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}
// ---------------------------------------------------------------- stage 1: light (white balance, gains, highlight roll-off; the luma planes)
layout(std430, set = 0, binding = 1) buffer Img { vec4 img[]; };
layout(std430, set = 0, binding = 2) buffer LumaLin { float luma_lin[]; };
layout(std430, set = 0, binding = 3) buffer Percept { float percept[]; };
layout(std430, set = 0, binding = 4) buffer Dark { float dark[]; };

void main() {
  uint p = pixel_index();
  if (p >= pixels()) {
    return;
  }
  vec4 px = img[p];
  vec3 rgb = px.rgb;
  if (u.wb.w != 0.0) {
    rgb = prophoto_white_balance(rgb);
  }
  float r = rgb.r * u.gain.x;
  float g = rgb.g * u.gain.y;
  float b = rgb.b * u.gain.z;
  if (u.flags.x != 0u) {
    float peak = max(r, max(g, b));
    if (peak > SHOULDER_KNEE) {
      float v = (peak - SHOULDER_KNEE) / SHOULDER_RANGE;
      float w = (u.grain.z - SHOULDER_KNEE) / SHOULDER_RANGE;
      float compressed = SHOULDER_KNEE + SHOULDER_RANGE * (v * (1.0 + v / (w * w)) / (1.0 + v));
      float f = compressed / peak;
      r *= f;
      g *= f;
      b *= f;
    }
  }
  img[p] = vec4(r, g, b, px.a);
  float l = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  luma_lin[p] = l;
  percept[p] = to_gamma(min(l, 1.0));
  if (u.flags2.x != 0u) {
    dark[p] = to_gamma(min(1.0, min(r, min(g, b))));
  }
}
// ---------------------------------------------------------------- stage 3: tone (shadows, highlights, curve, clarity, texture, dehaze)
layout(std430, set = 0, binding = 1) readonly buffer TPercept { float t_percept[]; };
layout(std430, set = 0, binding = 2) readonly buffer TBase { float t_base[]; };
layout(std430, set = 0, binding = 3) readonly buffer TClarity { float t_clarity[]; };
layout(std430, set = 0, binding = 4) readonly buffer TTexture { float t_texture[]; };
layout(std430, set = 0, binding = 5) readonly buffer THaze { float t_haze[]; };
layout(std430, set = 0, binding = 6) readonly buffer TLut { float t_lut[]; };
layout(std430, set = 0, binding = 7) buffer TToned { float t_toned[]; };

float highlight_tone(float v, float b, float amount) {
  float a = abs(amount);
  float t = clamp01((b - HIGHLIGHT_PIVOT) / HIGHLIGHT_SPAN);
  float s = sstep(0.0, 1.0, t);
  float tn = amount < 0.0 ? t * (1.0 - HIGHLIGHT_PULL * a * s) : 1.0 - (1.0 - t) * (1.0 - HIGHLIGHT_PULL * a * s);
  float shift = b > HIGHLIGHT_PIVOT ? (tn - t) * HIGHLIGHT_SPAN : 0.0;
  float keep = sstep(HIGHLIGHT_KEEP_LOW, HIGHLIGHT_KEEP_HIGH, v);
  float o = v + shift * keep;
  if (amount < 0.0) {
    o += HIGHLIGHT_DETAIL * a * sstep(HIGHLIGHT_DETAIL_LOW, HIGHLIGHT_DETAIL_HIGH, b) * keep * soft_limit(v - b, HIGHLIGHT_DETAIL_KNEE);
    o -= a * HIGHLIGHT_ROLLOFF * sstep(HIGHLIGHT_ROLLOFF_START, HIGHLIGHT_ROLLOFF_END, o) * max(o - HIGHLIGHT_ROLLOFF_START, 0.0);
  }
  return o;
}

float lookup(float v) {
  float x = clamp01(v) * float(LUT_LAST);
  uint i = min(sat_u32(floor(x)), LUT_LAST);
  float f = x - float(i);
  return t_lut[i] + (t_lut[min(i + 1u, LUT_LAST)] - t_lut[i]) * f;
}

void main() {
  uint p = pixel_index();
  if (p >= pixels()) {
    return;
  }
  float shadows = u.tone.x;
  float highlights = u.tone.y;
  float clarity = u.tone.z;
  float texture_amount = u.tone.w;
  float dehaze = u.tone2.x;
  float v = t_percept[p];
  if (u.flags.y != 0u) {
    float b = t_base[p];
    if (shadows != 0.0) {
      float dark = 1.0 - clamp01(b);
      float e = shadows > 0.0 ? 1.0 / (1.0 + shadows * sqrt(shadows) * SHADOW_LIFT * dark * dark) : 1.0 - SHADOW_DEEPEN * shadows * dark;
      v = spow(clamp01(v), e);
    }
    if (highlights != 0.0) {
      v = highlight_tone(v, b, highlights);
    }
  }
  v = lookup(v);
  if (u.flags.z != 0u && clarity != 0.0) {
    float m = 2.0 * v - 1.0;
    float mid = 1.0 - m * m;
    v += clarity * CLARITY_STRENGTH * soft_limit(v - t_clarity[p], CLARITY_KNEE) * mid;
  }
  if (u.flags.w != 0u && texture_amount != 0.0) {
    v += texture_amount * TEXTURE_STRENGTH * soft_limit(v - t_texture[p], TEXTURE_KNEE);
  }
  if (u.flags2.x != 0u && dehaze != 0.0) {
    if (dehaze > 0.0) {
      float k = clamp(dehaze * DEHAZE_STRENGTH * t_haze[p], 0.0, DEHAZE_LIMIT);
      v = (v - k) / (1.0 - k);
    } else {
      float k = -dehaze * HAZE_VEIL;
      v = v * (1.0 - k) + HAZE_VEIL_LEVEL * k;
    }
  }
  t_toned[p] = clamp01(v);
}
// ---------------------------------------------------------------- glow source
layout(std430, set = 0, binding = 1) readonly buffer GToned { float g_toned[]; };
layout(std430, set = 0, binding = 2) buffer GBright { float g_bright[]; };

void main() {
  uint p = pixel_index();
  if (p >= pixels()) {
    return;
  }
  float t = g_toned[p];
  g_bright[p] = sstep(GLOW_SOURCE_LOW, GLOW_SOURCE_HIGH, t) * t;
}
// ---------------------------------------------------------------- stage 4: colour (tone transfer, mixer, saturation, vignette, glow, grain)
layout(std430, set = 0, binding = 1) buffer CImg { vec4 c_img[]; };
layout(std430, set = 0, binding = 2) readonly buffer CLuma { float c_luma[]; };
layout(std430, set = 0, binding = 3) readonly buffer CToned { float c_toned[]; };
layout(std430, set = 0, binding = 4) readonly buffer CGlow { float c_glow[]; };

const float MIXER_HUES[8] = float[8](0.0, 30.0, 60.0, 120.0, 180.0, 240.0, 275.0, 315.0);

// The truncated remainder (the sign follows x), unlike GLSL's mod.
float rem(float x, float y) {
  return x - y * trunc(x / y);
}

vec3 rgb_to_hsl(vec3 c) {
  float mx = max(c.r, max(c.g, c.b));
  float mn = min(c.r, min(c.g, c.b));
  float l = (mx + mn) / 2.0;
  if (mx == mn) {
    return vec3(0.0, 0.0, l);
  }
  float d = mx - mn;
  float s = l > 0.5 ? d / (2.0 - mx - mn) : d / (mx + mn);
  float h;
  if (mx == c.r) {
    h = (c.g - c.b) / d + (c.g < c.b ? 6.0 : 0.0);
  } else if (mx == c.g) {
    h = (c.b - c.r) / d + 2.0;
  } else {
    h = (c.r - c.g) / d + 4.0;
  }
  return vec3(60.0 * h, s, l);
}

float hue_to_rgb(float p, float q, float t0) {
  float t = t0;
  if (t < 0.0) {
    t += 1.0;
  }
  if (t > 1.0) {
    t -= 1.0;
  }
  if (t < 1.0 / 6.0) {
    return p + (q - p) * 6.0 * t;
  }
  if (t < 1.0 / 2.0) {
    return q;
  }
  if (t < 2.0 / 3.0) {
    return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
  }
  return p;
}

vec3 hsl_to_rgb(float h, float s, float l) {
  if (s <= 0.0) {
    return vec3(l);
  }
  float q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;
  float p = 2.0 * l - q;
  float hh = rem(rem(h, 360.0) + 360.0, 360.0) / 360.0;
  return vec3(hue_to_rgb(p, q, hh + 1.0 / 3.0), hue_to_rgb(p, q, hh), hue_to_rgb(p, q, hh - 1.0 / 3.0));
}

// Integer lattice hash in 0..1; products wrap modulo 2^32.
float hash(int x, int y) {
  uint h = uint(x) * 374761393u + uint(y) * 668265263u;
  h = (h ^ (h >> 13u)) * 1274126177u;
  h = h ^ (h >> 16u);
  return float(h) / 4294967296.0;
}

// A float to a signed integer, saturating at both ends (NaN gives 0).
int sat_i32(float f) {
  if (!(f == f)) {
    return 0;
  }
  if (f >= 2147483520.0) {
    return 2147483647;
  }
  if (f <= -2147483648.0) {
    return -2147483647 - 1;
  }
  return int(f);
}

float value_noise(float x, float y) {
  float xf = floor(x);
  float yf = floor(y);
  int xi = sat_i32(xf);
  int yi = sat_i32(yf);
  float fx = x - xf;
  float fy = y - yf;
  float sx = fx * fx * (3.0 - 2.0 * fx);
  float sy = fy * fy * (3.0 - 2.0 * fy);
  float a = hash(xi, yi);
  float b = hash(xi + 1, yi);
  float c = hash(xi, yi + 1);
  float d = hash(xi + 1, yi + 1);
  return mix(mix(a, b, sx), mix(c, d, sx), sy);
}

void main() {
  uint p = pixel_index();
  if (p >= pixels()) {
    return;
  }
  vec4 px = c_img[p];
  float r = px.r;
  float g = px.g;
  float b = px.b;
  // 1. Tone transfer.
  float old_l = c_luma[p];
  float new_l = to_linear(c_toned[p]);
  if (old_l > TRANSFER_LUMA_MIN) {
    float ratio = min(new_l / old_l, TRANSFER_RATIO_MAX);
    r *= ratio;
    g *= ratio;
    b *= ratio;
  } else {
    r = new_l;
    g = new_l;
    b = new_l;
  }
  // 2. Gamut fold.
  float peak = max(r, max(g, b));
  if (peak > 1.0) {
    float l = min(new_l, 1.0);
    float t = (1.0 - l) / max(peak - l, 0.000001);
    r = l + (r - l) * t;
    g = l + (g - l) * t;
    b = l + (b - l) * t;
  }
  // 3. Gamma 2.2 from here on.
  vec3 c = vec3(to_gamma(r), to_gamma(g), to_gamma(b));
  // 4. Colour mixer.
  if (u.flags2.z != 0u) {
    vec3 hsl = rgb_to_hsl(clamp(c, vec3(0.0), vec3(1.0)));
    if (hsl.y > MIXER_SATURATION_MIN) {
      float h = hsl.x;
      int i0 = -1;
      float t = 0.0;
      for (int i = 0; i < 8; i++) {
        float hi = i < 7 ? MIXER_HUES[i + 1] : 360.0;
        if (MIXER_HUES[i] <= h && h < hi) {
          i0 = i;
          t = (h - MIXER_HUES[i]) / (hi - MIXER_HUES[i]);
          break;
        }
      }
      vec4 band;
      if (i0 < 0) {
        band = u.mixer[0];
      } else {
        band = u.mixer[i0] * (1.0 - t) + u.mixer[(i0 + 1) % 8] * t;
      }
      float s2 = clamp01(hsl.y * (1.0 + band.y));
      float side = band.z > 0.0 ? 1.0 - hsl.z : hsl.z;
      float l2 = clamp01(hsl.z + band.z * MIXER_LUMINANCE * hsl.y * side * 2.0);
      c = hsl_to_rgb(h + band.x, s2, l2);
    }
  }
  // 5. Saturation and vibrance.
  float saturation = u.tone2.y;
  float vibrance = u.tone2.z;
  if (saturation != 0.0 || vibrance != 0.0) {
    float y = luma(c);
    float mx = max(c.r, max(c.g, c.b));
    float mn = min(c.r, min(c.g, c.b));
    float current = mx > 0.000001 ? (mx - mn) / mx : 0.0;
    float factor = 1.0 + saturation;
    if (vibrance > 0.0) {
      factor *= 1.0 + vibrance * spow(1.0 - current, 1.5);
    } else if (vibrance < 0.0) {
      factor *= 1.0 + vibrance;
    }
    factor = max(factor, 0.0);
    c = y + (c - y) * factor;
  }
  uint width = u.dims.x;
  float x = float(p % width + u.dims.z);
  float row = float(p / width + u.dims.w);
  // 6. Vignette.
  float amount = u.vig.x;
  if (amount != 0.0) {
    float nx = (x / u.vig2.z) * 2.0 - 1.0;
    float ny = (row / u.vig2.w) * 2.0 - 1.0;
    float roundness = u.vig.z;
    float sx = roundness > 0.0 ? nx * (1.0 + (u.vig2.y - 1.0) * roundness) : nx;
    float power = VIGNETTE_POWER + max(-roundness, 0.0) * VIGNETTE_POWER_RANGE;
    float distance = spow(spow(abs(sx), power) + spow(abs(ny), power), 1.0 / power) / 1.4142135623730951;
    float start = VIGNETTE_START + u.vig.y * VIGNETTE_START_RANGE;
    float mask = sstep(start - u.vig.w * 0.5, start + u.vig.w * 0.5, distance);
    if (amount < 0.0) {
      float protect = 1.0 - u.vig2.x * sstep(VIGNETTE_PROTECT_LOW, VIGNETTE_PROTECT_HIGH, luma(c));
      c = c * (1.0 + amount * mask * protect);
    } else {
      c = c + (1.0 - c) * (amount * mask);
    }
  }
  // 7. Glow.
  if (u.flags2.y != 0u) {
    float bloom = clamp01(c_glow[p] * u.tone2.w * GLOW_STRENGTH);
    c = clamp(c, vec3(0.0), vec3(1.0));
    c = 1.0 - (1.0 - c) * (1.0 - vec3(bloom, GLOW_GREEN * bloom, GLOW_BLUE * bloom));
  }
  // 8. Grain.
  if (u.flags2.w != 0u) {
    float cell = u.grain.y;
    float n = value_noise(x / cell, row / cell) +
              GRAIN_OCTAVE * value_noise(x / cell * GRAIN_OCTAVE_SCALE + GRAIN_OCTAVE_X, row / cell * GRAIN_OCTAVE_SCALE + GRAIN_OCTAVE_Y);
    float yl = luma(c);
    c += (n / GRAIN_NOISE_RANGE - 0.5) * u.grain.x * GRAIN_STRENGTH * (GRAIN_WEIGHT + GRAIN_WEIGHT_MIDTONES * yl * (1.0 - yl));
  }
  // 9. Back to linear light.
  c_img[p] = vec4(to_linear(clamp01(c.r)), to_linear(clamp01(c.g)), to_linear(clamp01(c.b)), clamp01(px.a));
}

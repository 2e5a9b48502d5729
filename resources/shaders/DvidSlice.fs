#version 330 core
// The DVID slice: a greyscale image, one byte per pixel, on the parallelogram of its three
// corners. The geometry stage gives uv (0, 1) at the first corner, (0, 0) at the corner along
// the rows and (1, 1) at the corner along the columns.
in vec2 g_uv;
in vec4 g_color;
in vec3 g_normal;

uniform sampler2D u_texture;
// (width, height, width / 2, height / 2) of the image in pixels, the halves rounded down.
uniform vec4 u_textureTransform;

out vec4 fragColor;

vec3 SRGBToLinear(vec3 c)
{
    return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}

void main()
{
    vec2 size = max(u_textureTransform.xy, vec2(1.0));
    // Pixels from the first corner along the rows and the columns.
    vec2 along = vec2(1.0 - g_uv.y, g_uv.x) * size;
    // The server sampled pixel i at i - width / 2 (rounded down) pixels from the centre, which
    // lies half the width from the first corner: each texel is drawn where it was sampled.
    vec2 texel = along - 0.5 * size + u_textureTransform.zw;
    float grey = texture(u_texture, (texel + 0.5) / size).r;
    // The bytes are display values; sRGB writes store them back as they are.
    fragColor = vec4(SRGBToLinear(vec3(grey)), 1.0);
}

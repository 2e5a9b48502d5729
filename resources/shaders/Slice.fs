#version 330 core
// A slice patch: the slice image (premultiplied colour from the volume's slice pass) on the
// parallelogram of three corners. The geometry stage gives uv (0, 1) at the first corner,
// (0, 0) at the second and (1, 1) at the third, so the image texel (u, v) of the point
// P0 + u (P1 - P0) + v (P2 - P0) is (1 - g_uv.y, g_uv.x).
in vec2 g_uv;
in vec4 g_color;
in vec3 g_normal;

uniform sampler2D u_texture;
uniform sampler2D u_colormap;
uniform int u_mapMode;  // 0 colour matrix, 1 palette, 2 depth map
uniform int u_gradMode;
uniform int u_rgbaMode;
// The project's colour matrix: the slice pass has applied it to the image already.
uniform mat4 u_colorMatrix;
uniform vec4 u_intensity_rgba;
uniform float u_intensity;

out vec4 fragColor;

void main()
{
    vec4 texel = texture(u_texture, vec2(1.0 - g_uv.y, g_uv.x));
    // The blend takes straight colour: the slice pass left it premultiplied.
    vec3 straight = texel.a > 0.0 ? texel.rgb / texel.a : vec3(0.0);
    if (u_mapMode == 1)
    {
        // The palette's first row holds the highest value, as the volume reads it. The value
        // is the sample's own, not darkened by how much of the pixel the slab covers.
        int rows = textureSize(u_colormap, 0).y;
        float value = clamp(max(straight.r, max(straight.g, straight.b)), 0.0, 1.0);
        vec4 mapped = texelFetch(u_colormap, ivec2(0, rows - 1 - int(value * float(rows - 1) + 0.5)), 0);
        fragColor = vec4(mapped.rgb, texel.a);
        return;
    }
    // The slice pass coloured the sample as the volume does, the channels by the colour matrix
    // and a single value by the palette: only the channels' intensities, which that pass
    // leaves at one, are applied here.
    vec3 colour = u_rgbaMode == 1 ? straight * u_intensity_rgba.rgb * u_intensity : straight;
    fragColor = vec4(colour, texel.a);
}

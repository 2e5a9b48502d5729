#version 330 core
// The transfer-function editor's histogram: 256 bins (x of u_histogram, 0 to 1) drawn as
// bars in the transfer function's colour at that position (u_colors, alpha the opacity);
// the opacity curve through the anchors and the anchors themselves as dots in
// u_opacityColor on top.
in vec2 v_uv;
in vec4 v_color;

uniform vec4 u_histogram[256];
uniform vec4 u_colors[256];
uniform vec2 u_opacityAnchors[64];
uniform int u_numOpacityAnchors;
uniform vec4 u_opacityColor;

out vec4 fragColor;

void main()
{
    int bin = clamp(int(v_uv.x * 256.0), 0, 255);
    float height = u_histogram[bin].x;
    vec4 tf = u_colors[bin];
    float y = 1.0 - v_uv.y; // up from the bottom
    vec3 colour = vec3(0.06);
    if (y <= height)
        colour = mix(vec3(0.25), tf.rgb, 0.85);
    // The opacity ramp as a faint band up to the function's opacity.
    if (y <= tf.a)
        colour += 0.12 * tf.rgb;
    int n = clamp(u_numOpacityAnchors, 0, 64);
    for (int i = 0; i < n; ++i)
    {
        vec2 d = (vec2(v_uv.x, y) - u_opacityAnchors[i]) * vec2(2.0, 1.0);
        if (dot(d, d) < 0.0009)
            colour = u_opacityColor.rgb;
    }
    fragColor = vec4(colour, v_color.a);
}

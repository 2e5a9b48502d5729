#version 330 core
// A histogram: 256 bins across the quad; bin heights in x (0 to 1), drawn in the colour and
// recoloured by the colour matrix; outside the x thresholds the bars are dimmed.
in vec2 v_uv;
in vec4 v_color;

uniform vec4 u_histogram[256];
uniform mat4 u_colorMatrix;
uniform vec2 u_xThresholds;
uniform float u_focus;

out vec4 fragColor;

void main()
{
    int bin = clamp(int(v_uv.x * 256.0), 0, 255);
    float height = u_histogram[bin].x;
    float bar = step(1.0 - v_uv.y, height);
    float inRange = step(u_xThresholds.x, v_uv.x) * step(v_uv.x, u_xThresholds.y);
    vec4 colour = u_colorMatrix * v_color;
    colour.rgb *= mix(0.4, 1.0, inRange);
    fragColor = vec4(mix(colour.rgb, vec3(1.0), 0.25 * u_focus) * bar, v_color.a);
}

#version 330 core
// A check box: a frame in its colour with a filled centre when checked; greyed when disabled.
in vec2 v_uv;
in vec4 v_color;

uniform float u_checked;
uniform float u_enabled;
uniform float u_focus;

out vec4 fragColor;

void main()
{
    vec2 fromCentre = abs(v_uv - vec2(0.5));
    float edge = max(fromCentre.x, fromCentre.y);
    // Frame (outer band) always; the inner square only when checked.
    float frame = step(0.38, edge);
    float mark = u_checked * step(edge, 0.25);
    float inside = max(frame, mark);
    vec3 colour = mix(v_color.rgb, vec3(1.0), 0.25 * u_focus);
    colour = mix(vec3(dot(colour, vec3(0.333))), colour, u_enabled);
    fragColor = vec4(colour * inside, v_color.a * max(inside, 0.25));
}

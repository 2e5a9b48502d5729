#version 330 core
// A flat GUI quad in its colour, lightened while a pointer hovers it (u_focus 1).
in vec2 v_uv;
in vec4 v_color;

uniform float u_focus;

out vec4 fragColor;

void main()
{
    fragColor = vec4(mix(v_color.rgb, vec3(1.0), 0.25 * u_focus), v_color.a);
}

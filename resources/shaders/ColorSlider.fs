#version 330 core
// The transfer-function editor's colour track: the function's colours (u_colors, 256 steps
// from left to right) as a gradient.
in vec2 v_uv;
in vec4 v_color;

uniform vec4 u_colors[256];

out vec4 fragColor;

void main()
{
    int step = clamp(int(v_uv.x * 256.0), 0, 255);
    fragColor = vec4(u_colors[step].rgb, v_color.a);
}

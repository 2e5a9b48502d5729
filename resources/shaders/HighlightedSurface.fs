#version 330 core
// The highlight overlay in one colour.
uniform vec4 u_highlightColor;
uniform float u_mode;

out vec4 fragColor;

void main()
{
    fragColor = u_highlightColor;
}

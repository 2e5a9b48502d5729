#version 330 core
// One colour for the whole draw. u_color is linear; an sRGB target encodes it on write.
uniform vec4 u_color;

out vec4 fragColor;

void main()
{
    fragColor = u_color;
}

#version 330 core
// A menu panel's rendered view, tinted and faded by u_color.
in vec2 v_uv;

uniform sampler2D u_texture;
uniform vec4 u_color;

out vec4 fragColor;

void main()
{
    fragColor = texture(u_texture, v_uv) * u_color;
}

#version 330 core
// A texture shown as it is (tinted by the colour), without lighting.
in vec4 v_color;
in vec2 v_uv;

uniform sampler2D u_texture;

out vec4 fragColor;

void main()
{
    fragColor = texture(u_texture, v_uv) * v_color;
}

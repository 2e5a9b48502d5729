#version 330 core
// A radial menu icon: the icon images are stored gamma-encoded while the radial view blends in
// linear light, so the colour is decoded (power 2.2) before the tint.
in vec2 v_uv;
in vec4 v_color;

uniform sampler2D u_texture;

out vec4 fragColor;

void main()
{
    vec4 colour = texture(u_texture, v_uv);
    fragColor = vec4(pow(colour.rgb, vec3(2.2)), colour.a) * v_color;
}

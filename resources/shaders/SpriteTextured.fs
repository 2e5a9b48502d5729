#version 330 core
// A sprite's image tinted by u_color, lightened by u_focus.
in vec2 v_uv;

uniform sampler2D u_texture;
uniform vec4 u_color;
uniform float u_focus;

out vec4 fragColor;

void main()
{
    vec4 colour = texture(u_texture, v_uv) * u_color;
    fragColor = vec4(mix(colour.rgb, vec3(1.0), 0.25 * u_focus), colour.a);
}

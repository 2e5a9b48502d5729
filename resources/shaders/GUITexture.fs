#version 330 core
// A textured GUI quad: the image tinted by the colour, lightened while hovered.
in vec2 v_uv;
in vec4 v_color;

uniform sampler2D u_texture;
uniform float u_focus;

out vec4 fragColor;

void main()
{
    vec4 colour = texture(u_texture, v_uv) * v_color;
    fragColor = vec4(mix(colour.rgb, vec3(1.0), 0.25 * u_focus), colour.a);
}

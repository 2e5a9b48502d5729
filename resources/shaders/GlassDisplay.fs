#version 330 core
// Glass: the lit instance colour, mostly see-through when blended.
in vec4 v_color;
in vec3 v_light;

uniform float u_opacity;

out vec4 fragColor;

void main()
{
    fragColor = vec4(v_color.rgb * v_light, v_color.a * u_opacity);
}

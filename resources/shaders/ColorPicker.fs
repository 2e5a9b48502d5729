#version 330 core
// The colour field of the picker: the hue u_color at the top right, white at the top left and
// black along the bottom (saturation grows to the right, value upwards).
in vec2 v_uv;
in vec4 v_color;

uniform vec3 u_color;

out vec4 fragColor;

void main()
{
    float saturation = v_uv.x;
    float value = 1.0 - v_uv.y;
    vec3 colour = mix(vec3(1.0), u_color, saturation) * value;
    fragColor = vec4(colour, v_color.a);
}

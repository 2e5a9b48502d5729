#version 330 core
// A lit colour: the instance's linear colour under the sun and sky light.
in vec4 v_color;
in vec3 v_light;

out vec4 fragColor;

void main()
{
    fragColor = vec4(v_color.rgb * v_light, v_color.a);
}

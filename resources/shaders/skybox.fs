#version 330 core
// The sky's cube map (bound on unit 0) scaled by the configured brightness.
in vec3 v_direction;

uniform samplerCube u_cubemap;
uniform float u_brightness;

out vec4 fragColor;

void main()
{
    fragColor = vec4(texture(u_cubemap, v_direction).rgb * u_brightness, 1.0);
}

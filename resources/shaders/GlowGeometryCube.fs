#version 330 core
// Cube faces lit in world space: sky light from above, the sun, and a highlight towards the
// eye.
in vec3 g_worldPos;
in vec3 g_normal;
in vec4 g_color;

uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform vec3 u_eyePosition;

out vec4 fragColor;

void main()
{
    vec3 n = normalize(g_normal);
    vec3 sunDirection = normalize(u_sunDirection);
    vec3 toEye = normalize(u_eyePosition - g_worldPos);
    float sun = max(dot(n, sunDirection), 0.0);
    float sky = 0.6 + 0.4 * n.z;
    float specular = pow(max(dot(reflect(-sunDirection, n), toEye), 0.0), 32.0);
    fragColor = vec4(g_color.rgb * (u_skyLuminance * sky + u_sunLuminance * sun) + vec3(0.15 * specular), g_color.a);
}

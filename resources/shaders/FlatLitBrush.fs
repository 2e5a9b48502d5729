#version 330 core
// The brush ribbon's colour: mode 0 is lit from both sides by the sun and the sky (the
// ribbon is a flat sheet), any other mode shows the colour unlit.
in vec3 g_worldPos;
in vec3 g_normal;
in vec4 g_color;

uniform vec3 u_sunDirection;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform vec4 u_eyePosition;
uniform int u_brushMode;

out vec4 fragColor;

void main()
{
    if (u_brushMode != 0)
    {
        fragColor = g_color;
        return;
    }
    vec3 n = normalize(g_normal);
    vec3 toEye = u_eyePosition.xyz - g_worldPos;
    if (dot(n, toEye) < 0.0)
        n = -n;
    float sun = max(dot(n, normalize(u_sunDirection)), 0.0);
    vec3 light = u_skyLuminance + u_sunLuminance * sun;
    fragColor = vec4(g_color.rgb * min(light, vec3(1.0)), g_color.a);
}

#version 330 core
// Skeleton cylinder impostor: the tube's surface point facing the eye, or the far side (the
// inside) where a clip plane cuts the near one away; lit by the sun and the sky (view-space
// directions).
in vec3 g_quadPos;
in vec4 g_color;
flat in vec3 g_start;
flat in vec3 g_axis;
flat in vec3 g_side;
flat in vec3 g_facing;
flat in float g_startRadius;
flat in float g_endRadius;
flat in float g_length;

uniform mat4 u_P;
uniform mat4 u_IWV;
uniform vec4 u_sunDirectionWV;
uniform vec4 u_skyDirectionWV;
uniform vec3 u_sunLuminance;
uniform vec3 u_skyLuminance;
uniform float u_swcAlpha;
uniform int u_planeCount;
uniform vec4 u_planeList[10];

out vec4 fragColor;

bool Clipped(vec3 viewPoint)
{
    vec3 model = (u_IWV * vec4(viewPoint, 1.0)).xyz;
    for (int i = 0; i < min(u_planeCount, 10); ++i)
    {
        if (dot(u_planeList[i].xyz, model) + u_planeList[i].w < 0.0)
            return true;
    }
    return false;
}

void main()
{
    vec3 q = g_quadPos - g_start;
    float across = dot(q, g_side);
    float along = clamp(dot(q, g_axis), 0.0, g_length);
    float r = mix(g_startRadius, g_endRadius, along / g_length);
    float height2 = r * r - across * across;
    if (height2 < 0.0 || r <= 0.0)
        discard;
    float height = sqrt(height2);
    vec3 hit = g_quadPos + height * g_facing;
    vec3 n = (across * g_side + height * g_facing) / r;
    if (Clipped(hit))
    {
        hit = g_quadPos - height * g_facing;
        n = (-across * g_side + height * g_facing) / r;
        if (Clipped(hit))
            discard;
    }

    float sun = max(dot(n, normalize(u_sunDirectionWV.xyz)), 0.0);
    float sky = 0.6 + 0.4 * dot(n, normalize(u_skyDirectionWV.xyz));
    fragColor = vec4(g_color.rgb * (u_skyLuminance * sky + u_sunLuminance * sun), g_color.a * u_swcAlpha);

    vec4 clip = u_P * vec4(hit, 1.0);
    gl_FragDepth = (gl_DepthRange.diff * clip.z / clip.w + gl_DepthRange.near + gl_DepthRange.far) * 0.5;
}

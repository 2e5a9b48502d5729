#version 330 core
// Skeleton sphere impostor: the view ray's near hit, or its far hit (the inside) where a
// clip plane cuts the near one away; lit by the sun and the sky (view-space directions).
in vec3 g_quadPos;
flat in vec3 g_center;
flat in float g_radius;
flat in vec4 g_color;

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
    vec3 ray = normalize(g_quadPos);
    float along = dot(ray, g_center);
    float discriminant = along * along - dot(g_center, g_center) + g_radius * g_radius;
    if (discriminant < 0.0)
        discard;
    vec3 hit = ray * (along - sqrt(discriminant));
    vec3 n = (hit - g_center) / g_radius;
    if (Clipped(hit))
    {
        hit = ray * (along + sqrt(discriminant));
        n = (g_center - hit) / g_radius;
        if (Clipped(hit))
            discard;
    }

    float sun = max(dot(n, normalize(u_sunDirectionWV.xyz)), 0.0);
    float sky = 0.6 + 0.4 * dot(n, normalize(u_skyDirectionWV.xyz));
    fragColor = vec4(g_color.rgb * (u_skyLuminance * sky + u_sunLuminance * sun), g_color.a * u_swcAlpha);

    vec4 clip = u_P * vec4(hit, 1.0);
    gl_FragDepth = (gl_DepthRange.diff * clip.z / clip.w + gl_DepthRange.near + gl_DepthRange.far) * 0.5;
}

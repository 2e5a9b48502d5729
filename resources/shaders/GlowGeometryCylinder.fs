#version 330 core
// Tube impostor of a cylinder segment: the fragment's place on the quad (across the axis,
// along it, or beyond an end in the round cap) gives the tube's surface point facing the eye,
// its normal and its depth. Tubes are lit fully, with a highlight, to show their roundness.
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

out vec4 fragColor;

void main()
{
    vec3 q = g_quadPos - g_start;
    float across = dot(q, g_side);
    float along = dot(q, g_axis);
    float beyond = 0.0;
    float r;
    if (along < 0.0)
    {
        beyond = along;
        r = g_startRadius;
    }
    else if (along > g_length)
    {
        beyond = along - g_length;
        r = g_endRadius;
    }
    else
        r = mix(g_startRadius, g_endRadius, g_length > 0.0 ? along / g_length : 0.0);
    float height2 = r * r - across * across - beyond * beyond;
    if (height2 < 0.0 || r <= 0.0)
        discard;
    float height = sqrt(height2);
    vec3 n = (across * g_side + beyond * g_axis + height * g_facing) / r;
    vec3 hit = g_quadPos + height * g_facing;

    const vec3 light = vec3(-0.2672612, 0.5345225, 0.8017837);
    float diffuse = max(dot(n, light), 0.0);
    float specular = pow(max(dot(reflect(-light, n), normalize(-hit)), 0.0), 24.0);
    fragColor = vec4(g_color.rgb * (0.3 + 0.7 * diffuse) + vec3(0.2 * specular), g_color.a);

    vec4 clip = u_P * vec4(hit, 1.0);
    gl_FragDepth = (gl_DepthRange.diff * clip.z / clip.w + gl_DepthRange.near + gl_DepthRange.far) * 0.5;
}

#version 330 core
// Sphere impostor of a point: the view ray through the fragment hits the sphere or the
// fragment is dropped; the hit gives the normal (lit by a light over the viewer's shoulder)
// and the depth, so points intersect other geometry correctly.
in vec3 g_quadPos;
flat in vec3 g_center;
flat in float g_radius;
flat in vec4 g_color;

uniform mat4 u_P;

out vec4 fragColor;

void main()
{
    vec3 ray = normalize(g_quadPos);
    float along = dot(ray, g_center);
    float discriminant = along * along - dot(g_center, g_center) + g_radius * g_radius;
    if (discriminant < 0.0)
        discard;
    vec3 hit = ray * (along - sqrt(discriminant));
    vec3 n = (hit - g_center) / g_radius;

    const vec3 light = vec3(-0.2672612, 0.5345225, 0.8017837);
    float diffuse = max(dot(n, light), 0.0);
    float specular = pow(max(dot(reflect(-light, n), -ray), 0.0), 24.0);
    fragColor = vec4(g_color.rgb * (0.35 + 0.65 * diffuse) + vec3(0.2 * specular), g_color.a);

    vec4 clip = u_P * vec4(hit, 1.0);
    gl_FragDepth = (gl_DepthRange.diff * clip.z / clip.w + gl_DepthRange.near + gl_DepthRange.far) * 0.5;
}

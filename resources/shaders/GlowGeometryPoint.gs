#version 330 core
// Points as sphere impostors: the size is the diameter. Each point becomes a quad facing the
// eye, in the plane through the centre, just large enough to hold the sphere's silhouette;
// the fragment stage casts the view ray against the sphere.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

in vec3 v_viewPos[];
in float v_size[];
in vec4 v_color[];

uniform mat4 u_P;

out vec3 g_quadPos;
flat out vec3 g_center;
flat out float g_radius;
flat out vec4 g_color;

void main()
{
    float r = 0.5 * v_size[0];
    vec3 c = v_viewPos[0];
    float distance = length(c);
    // Nothing to draw for an empty sphere or one that holds the eye.
    if (!(r > 0.0) || distance <= r * 1.0001)
        return;
    vec3 d = c / distance;
    vec3 helper = abs(d.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 right = normalize(cross(d, helper));
    vec3 up = cross(right, d);
    float halfSize = r * distance / sqrt(distance * distance - r * r);
    // Counter-clockwise on screen, so that face culling keeps it.
    const vec2 corners[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i)
    {
        vec3 p = c + (corners[i].x * right + corners[i].y * up) * halfSize;
        g_quadPos = p;
        g_center = c;
        g_radius = r;
        g_color = v_color[0];
        gl_Position = u_P * vec4(p, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}

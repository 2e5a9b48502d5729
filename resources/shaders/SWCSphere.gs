#version 330 core
// Skeleton spheres as impostors (the size is the radius): a quad facing the eye that holds
// the sphere's silhouette, as for points. The clip distances drop spheres that lie wholly
// beyond a clip plane (the first eight planes); the fragment stage cuts exactly by all.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

in vec3 v_viewPos[];
in vec3 v_modelPos[];
in float v_size[];
in float v_modelSize[];
in vec4 v_color[];

uniform mat4 u_P;
uniform int u_planeCount;
uniform vec4 u_planeList[10];

out float gl_ClipDistance[8];
out vec3 g_quadPos;
flat out vec3 g_center;
flat out float g_radius;
flat out vec4 g_color;

void main()
{
    float r = v_size[0];
    vec3 c = v_viewPos[0];
    float distance = length(c);
    if (!(r > 0.0) || distance <= r * 1.0001)
        return;
    float reach[8];
    for (int i = 0; i < 8; ++i)
    {
        vec4 plane = u_planeList[i];
        reach[i] = i < u_planeCount ? dot(plane.xyz, v_modelPos[0]) + plane.w + v_modelSize[0] * length(plane.xyz)
                                    : 1.0;
    }
    vec3 d = c / distance;
    vec3 helper = abs(d.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 right = normalize(cross(d, helper));
    vec3 up = cross(right, d);
    float halfSize = r * distance / sqrt(distance * distance - r * r);
    // Counter-clockwise on screen: face culling is on for this list.
    const vec2 corners[4] = vec2[4](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i)
    {
        vec3 p = c + (corners[i].x * right + corners[i].y * up) * halfSize;
        for (int k = 0; k < 8; ++k)
            gl_ClipDistance[k] = reach[k];
        g_quadPos = p;
        g_center = c;
        g_radius = r;
        g_color = v_color[0];
        gl_Position = u_P * vec4(p, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}

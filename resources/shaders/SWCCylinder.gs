#version 330 core
// Skeleton cylinders as tapered tube impostors without ends (the spheres at the skeleton's
// vertices close the joints); the size is the radius at each end. The quad lies in the plane
// through the axis that faces the eye. The clip distances drop the parts of the quad that are
// wholly beyond a clip plane (the first eight planes); the fragment stage cuts exactly.
layout(lines) in;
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
out vec4 g_color;
flat out vec3 g_start;
flat out vec3 g_axis;
flat out vec3 g_side;
flat out vec3 g_facing;
flat out float g_startRadius;
flat out float g_endRadius;
flat out float g_length;

vec3 AnyPerpendicular(vec3 v)
{
    return normalize(cross(v, abs(v.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0)));
}

void main()
{
    vec3 p0 = v_viewPos[0];
    vec3 p1 = v_viewPos[1];
    float r0 = v_size[0];
    float r1 = v_size[1];
    float len = length(p1 - p0);
    vec3 middle = 0.5 * (p0 + p1);
    if (!(max(r0, r1) > 0.0) || len < 1e-6 || length(middle) < 1e-6)
        return;
    vec3 axis = (p1 - p0) / len;
    vec3 toEye = -normalize(middle);
    vec3 facing = toEye - dot(toEye, axis) * axis;
    facing = length(facing) > 1e-4 ? normalize(facing) : AnyPerpendicular(axis);
    vec3 side = cross(axis, facing);

    vec3 ends[4] = vec3[4](p0 - side * r0, p0 + side * r0, p1 - side * r1, p1 + side * r1);
    for (int i = 0; i < 4; ++i)
    {
        int end = i / 2;
        for (int k = 0; k < 8; ++k)
        {
            vec4 plane = u_planeList[k];
            gl_ClipDistance[k] = k < u_planeCount ? dot(plane.xyz, v_modelPos[end]) + plane.w +
                                                        v_modelSize[end] * length(plane.xyz)
                                                  : 1.0;
        }
        g_quadPos = ends[i];
        g_color = v_color[end];
        g_start = p0;
        g_axis = axis;
        g_side = side;
        g_facing = facing;
        g_startRadius = r0;
        g_endRadius = r1;
        g_length = len;
        gl_Position = u_P * vec4(ends[i], 1.0);
        EmitVertex();
    }
    EndPrimitive();
}

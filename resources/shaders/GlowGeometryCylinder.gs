#version 330 core
// Cylinder segments ("tubes") as impostors with round ends, so that polylines of tubes join
// smoothly; the size is the radius at each end (a segment tapers between them). Each segment
// becomes one quad in the plane through its axis that faces the eye, lengthened by the end
// radii; the fragment stage shapes the tube.
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;

in vec3 v_viewPos[];
in float v_size[];
in vec4 v_color[];

uniform mat4 u_P;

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
    vec3 middle = 0.5 * (p0 + p1);
    if (!(max(r0, r1) > 0.0) || length(middle) < 1e-6)
        return;
    vec3 toEye = -normalize(middle);
    float len = length(p1 - p0);
    vec3 axis = len > 1e-6 ? (p1 - p0) / len : AnyPerpendicular(toEye);
    vec3 facing = toEye - dot(toEye, axis) * axis;
    facing = length(facing) > 1e-4 ? normalize(facing) : AnyPerpendicular(axis);
    vec3 side = cross(axis, facing);

    vec3 ends[4] = vec3[4](p0 - axis * r0 - side * r0, p0 - axis * r0 + side * r0, p1 + axis * r1 - side * r1,
                           p1 + axis * r1 + side * r1);
    for (int i = 0; i < 4; ++i)
    {
        g_quadPos = ends[i];
        g_color = v_color[i / 2];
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

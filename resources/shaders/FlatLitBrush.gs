#version 330 core
// The brush ribbon: every segment of a line strip with adjacency (vertices 1 and 2, with 0
// and 3 as neighbours) becomes a quad across the brush's normal, as wide as the vertex
// widths. The side direction at each end is averaged with the neighbouring segment, so
// consecutive quads meet without gaps. The first and the last segment (u_lastPoint) are
// tapered to a point, which rounds the stroke's ends.
layout(lines_adjacency) in;
layout(triangle_strip, max_vertices = 4) out;

in vec3 v_pos[];
in float v_width[];
in vec3 v_normal[];
in vec4 v_color[];
flat in int v_index[];

uniform mat4 u_WVP;
uniform mat4 u_VP;
uniform vec4 u_eyePosition;
uniform int u_lastPoint;

out vec3 g_worldPos;
out vec3 g_normal;
out vec4 g_color;

vec3 SideAt(vec3 tangent, vec3 normal, vec3 position)
{
    vec3 side = cross(tangent, normal);
    if (length(side) < 1e-6)
        side = cross(tangent, u_eyePosition.xyz - position);
    if (length(side) < 1e-6)
        side = cross(tangent, abs(tangent.y) < 0.99 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0));
    return normalize(side);
}

vec3 Direction(vec3 from, vec3 to, vec3 fallback)
{
    vec3 d = to - from;
    return length(d) > 1e-7 ? normalize(d) : fallback;
}

void Emit(vec3 position, vec3 normal, vec4 colour)
{
    g_worldPos = position;
    g_normal = normal;
    g_color = colour;
    gl_Position = u_WVP * vec4(position, 1.0);
    EmitVertex();
}

void main()
{
    vec3 p0 = v_pos[0];
    vec3 p1 = v_pos[1];
    vec3 p2 = v_pos[2];
    vec3 p3 = v_pos[3];
    vec3 segment = Direction(p1, p2, vec3(1.0, 0.0, 0.0));
    vec3 t1 = normalize(Direction(p0, p1, segment) + segment);
    vec3 t2 = normalize(segment + Direction(p2, p3, segment));
    vec3 n1 = length(v_normal[1]) > 1e-6 ? normalize(v_normal[1]) : vec3(0.0, 0.0, 1.0);
    vec3 n2 = length(v_normal[2]) > 1e-6 ? normalize(v_normal[2]) : n1;
    float w1 = 0.5 * v_width[1];
    float w2 = 0.5 * v_width[2];
    if (v_index[1] == 1)
        w1 = 0.0;
    if (v_index[1] > u_lastPoint)
        w2 = 0.0;
    vec3 s1 = SideAt(t1, n1, p1) * w1;
    vec3 s2 = SideAt(t2, n2, p2) * w2;
    vec3 face1 = normalize(cross(SideAt(t1, n1, p1), t1));
    vec3 face2 = normalize(cross(SideAt(t2, n2, p2), t2));
    Emit(p1 - s1, face1, v_color[1]);
    Emit(p1 + s1, face1, v_color[1]);
    Emit(p2 - s2, face2, v_color[2]);
    Emit(p2 + s2, face2, v_color[2]);
    EndPrimitive();
}

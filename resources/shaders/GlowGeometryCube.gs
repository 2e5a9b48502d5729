#version 330 core
// Cubes: each point becomes the six faces of a cube of the size as edge length, turned (and
// possibly scaled) by u_orientation about its centre, then placed by the model matrix u_W.
// An all-zero orientation collapses the cube to nothing.
layout(points) in;
layout(triangle_strip, max_vertices = 24) out;

in vec3 v_center[];
in float v_size[];
in vec4 v_color[];

uniform mat4 u_VP;
uniform mat4 u_W;
uniform mat4 u_orientation;

out vec3 g_worldPos;
out vec3 g_normal;
out vec4 g_color;

void main()
{
    mat3 turn = mat3(u_orientation);
    mat3 normalMatrix = mat3(u_W) * turn;
    float halfEdge = 0.5 * v_size[0];
    for (int face = 0; face < 6; ++face)
    {
        int axis = face / 2;
        float direction = face % 2 == 0 ? 1.0 : -1.0;
        vec3 n = vec3(0.0);
        n[axis] = direction;
        vec3 t1 = vec3(0.0);
        t1[(axis + 1) % 3] = 1.0;
        vec3 t2 = cross(n, t1);
        vec3 worldNormal = normalMatrix * n;
        if (dot(worldNormal, worldNormal) == 0.0)
            continue;
        worldNormal = normalize(worldNormal);
        for (int k = 0; k < 4; ++k)
        {
            vec3 local = (n + (k % 2 == 0 ? -t1 : t1) + (k < 2 ? -t2 : t2)) * halfEdge;
            vec4 world = u_W * vec4(v_center[0] + turn * local, 1.0);
            g_worldPos = world.xyz;
            g_normal = worldNormal;
            g_color = v_color[0];
            gl_Position = u_VP * world;
            EmitVertex();
        }
        EndPrimitive();
    }
}

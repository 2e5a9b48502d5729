#version 330 core
// Planes: each triangle of three vertices becomes the parallelogram they span. The first
// vertex is the image's lower-left corner, the second its upper-left, the third its
// lower-right; the fourth corner completes the parallelogram. The normal is the model-space
// face normal, for lighting by the sun.
layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;

in vec3 v_viewPos[];
in vec3 v_modelPos[];
in vec4 v_color[];

uniform mat4 u_P;

out vec2 g_uv;
out vec4 g_color;
out vec3 g_normal;

void Corner(vec3 viewPos, vec2 uv, vec4 color, vec3 normal)
{
    g_uv = uv;
    g_color = color;
    g_normal = normal;
    gl_Position = u_P * vec4(viewPos, 1.0);
    EmitVertex();
}

void main()
{
    // Points towards the viewer on front faces: the strip starts (lower-left, lower-right,
    // upper-left).
    vec3 normal = cross(v_modelPos[2] - v_modelPos[0], v_modelPos[1] - v_modelPos[0]);
    normal = length(normal) > 0.0 ? normalize(normal) : vec3(0.0, 0.0, 1.0);
    vec3 fourth = v_viewPos[1] + v_viewPos[2] - v_viewPos[0];
    Corner(v_viewPos[0], vec2(0.0, 1.0), v_color[0], normal);
    Corner(v_viewPos[2], vec2(1.0, 1.0), v_color[2], normal);
    Corner(v_viewPos[1], vec2(0.0, 0.0), v_color[1], normal);
    Corner(fourth, vec2(1.0, 0.0), 0.5 * (v_color[1] + v_color[2]), normal);
    EndPrimitive();
}

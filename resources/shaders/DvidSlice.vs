#version 330 core
// Vertex stage of the DVID slice: carries the slice's three corners (first, along the rows,
// along the columns) into view space for the plane geometry stage, which adds the fourth.
in vec3 a_pos;

uniform mat4 u_WV;

out vec3 v_viewPos;
out vec3 v_modelPos;
out vec4 v_color;

void main()
{
    vec4 viewPos = u_WV * vec4(a_pos, 1.0);
    v_viewPos = viewPos.xyz;
    v_modelPos = a_pos;
    v_color = vec4(1.0);
    gl_Position = viewPos;
}

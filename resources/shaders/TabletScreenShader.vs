#version 330 core
// A model node that shows a screen (the key-frame tool's controller display, a tablet's
// screen): its vertices placed by the node's world matrix, its texture coordinates passed on.
in vec3 a_pos;
in vec2 a_uv;

uniform mat4 u_VP;
uniform mat4 u_W;

out vec2 v_uv;

void main()
{
    v_uv = a_uv;
    gl_Position = u_VP * (u_W * vec4(a_pos, 1.0));
}

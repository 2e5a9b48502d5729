#version 330 core
// The driver's own volume program: one screen-grid vertex, its pass position and the
// undistorted screen position its ray starts from.
in vec2 a_pos;
in vec2 a_uv;

out vec2 v_ndc;

void main()
{
    v_ndc = a_uv;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}

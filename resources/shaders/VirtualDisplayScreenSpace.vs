#version 330 core
// The desktop form of the main panel: the grid covers the whole viewport.
in vec2 a_uv;

out vec2 v_uv;

void main()
{
    gl_Position = vec4(2.0 * a_uv - 1.0, 0.0, 1.0);
    v_uv = a_uv;
}

#version 330 core
// Composite of the volume target over the frame: each grid vertex lands at its undistorted
// screen position and reads the target where the (possibly distorted) volume pass put it.
in vec2 a_pos;
in vec2 a_uv;

out vec2 v_targetUV;

void main()
{
    v_targetUV = a_pos * 0.5 + 0.5;
    gl_Position = vec4(a_uv, 0.0, 1.0);
}

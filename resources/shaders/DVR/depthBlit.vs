#version 330 core
// The scene-depth conversion runs over the volume pass's grid: a vertex at its pass position
// looks at the scene where its undistorted screen position lies.
in vec2 a_pos;
in vec2 a_uv;

out vec2 v_ndc;

void main()
{
    v_ndc = a_uv;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
